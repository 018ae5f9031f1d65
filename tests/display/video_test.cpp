/*
 * Feeds simulated video BIOS answers to the display detection and checks the adapter type, font
 * code and screen size that come out. Three small builders make answer sets for the levels the
 * detection falls through: the display combination, then the EGA request, then the equipment list.
 * A test installs a set with SetVideoBiosAnswers before it calls a detection function or
 * VideoStartup, since the answers are state shared by the whole process. The fixture therefore
 * puts the earlier answers back after each test. The tests go from the adapter type, through the
 * table of rows by type and font, to the startup that joins them.
 */
#include "display/video.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console/video_bios.h"

namespace {

// Answers of a BIOS that knows neither the display combination nor the EGA request: what is
// left is the equipment list.
VideoBiosAnswers OldBios(uint16_t equipment) {
  VideoBiosAnswers answers;
  answers.displayCombination = false;
  answers.egaInformation = false;
  answers.equipment = equipment;
  return answers;
}

// The fields not set here keep their defaults, and the tests rely on the default saying that the
// display combination request is answered.
VideoBiosAnswers WithDisplayCode(uint8_t code, uint8_t characterHeight = 16) {
  VideoBiosAnswers answers;
  answers.displayCode = code;
  answers.characterHeight = characterHeight;
  return answers;
}

VideoBiosAnswers EgaWithoutDisplayCombination(uint8_t monochrome, uint8_t characterHeight) {
  VideoBiosAnswers answers;
  answers.displayCombination = false;
  answers.egaInformation = true;
  answers.egaMonochrome = monochrome;
  answers.characterHeight = characterHeight;
  return answers;
}

// SetScreenSize(0, 0) clears the size that a VideoStartup left, so the next test can't pass on a
// stale one.
class VideoTest : public testing::Test {
 protected:
  void SetUp() override { saved_ = CurrentVideoBiosAnswers(); }
  void TearDown() override {
    SetVideoBiosAnswers(saved_);
    SetScreenSize(0, 0);
  }
  VideoBiosAnswers saved_;
};

TEST_F(VideoTest, DisplayCombinationCodesGiveTheAdapterType) {
  struct Case {
    uint8_t code;
    int type;
  };
  // The types don't follow the order of the codes: odd types 1, 3, 5 and 7 are the monochrome
  // adapters (MDA, EGA, VGA, MCGA), and 2, 4, 6 and 8 are the colour ones. So EGA code 04h gives
  // 4, but 05h gives 3.
  const Case cases[] = {{0x00, 0},
                        {0x01, 1},
                        {0x02, 2},
                        {0x04, 4},
                        {0x05, 3},
                        {0x07, 5},
                        {0x08, 6},
                        {0x0A, 8},
                        {0x0B, 7},
                        {0x0C, 8},
                        // Codes without a type of their own fall to the colour adapter.
                        {0x03, 2},
                        {0x06, 2},
                        {0x09, 2},
                        {0x0D, 2},
                        {0xFF, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "display code " << std::hex << int(c.code));
    // The EGA and equipment answers point elsewhere, so a fall-through would show.
    VideoBiosAnswers answers = WithDisplayCode(c.code);
    // Falling through to the EGA request would give type 3, and to the equipment list type 1.
    answers.egaMonochrome = 1;
    answers.equipment = 0x0030;
    SetVideoBiosAnswers(answers);
    EXPECT_EQ(DetectAdapter(), c.type);
  }
}

TEST_F(VideoTest, WithoutTheDisplayCombinationTheEgaRequestAndThenTheEquipmentListDecide) {
  struct Case {
    const char* name;
    VideoBiosAnswers answers;
    int type;
  };
  // The video bits are the mask 0030h: FFCFh leaves 0 and so no adapter, while 41FFh leaves 30h
  // and so type 1. Both 10h and 20h mean the colour adapter, type 2.
  const Case cases[] = {
      {"EGA in a colour mode", EgaWithoutDisplayCombination(0, 14), 4},
      {"EGA in a monochrome mode", EgaWithoutDisplayCombination(1, 14), 3},
      {"EGA answering any other BH", EgaWithoutDisplayCombination(0x55, 14), 3},
      // Only bits 4 and 5 of the equipment word count.
      {"equipment: none", OldBios(0x0000), 0},
      {"equipment: 40 x 25 colour", OldBios(0x0010), 2},
      {"equipment: 80 x 25 colour", OldBios(0x0020), 2},
      {"equipment: 80 x 25 mono", OldBios(0x0030), 1},
      {"equipment: other bits set, video bits clear", OldBios(0xFFCF), 0},
      {"equipment: other bits set, mono", OldBios(0x41FF), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetVideoBiosAnswers(c.answers);
    EXPECT_EQ(DetectAdapter(), c.type);
  }
}

// Font codes 0, 1 and 2 are cells of 8, 14 and 16 lines. The row counts are the scan lines divided
// by the cell height: a VGA's 400 lines give 50, 28 and 25 rows, an EGA's 350 lines give 43 and
// 25.
TEST_F(VideoTest, RowsTableByAdapterAndFont) {
  // 0 is a cell without a row count of its own.
  const int expected[9][3] = {{25, 25, 25}, {0, 25, 0},   {25, 0, 0}, {43, 25, 0}, {43, 25, 0},
                              {50, 28, 25}, {50, 28, 25}, {0, 0, 25}, {0, 0, 25}};
  for (int type = 0; type < 9; ++type)
    for (int font = 0; font < 3; ++font)
      EXPECT_EQ(RowsTable(type, font), expected[type][font]) << type << "/" << font;
  // An index just outside the table, on either axis, must give 0 and not a neighbouring entry.
  EXPECT_EQ(RowsTable(9, 0), 0);
  EXPECT_EQ(RowsTable(-1, 0), 0);
  EXPECT_EQ(RowsTable(6, 3), 0);
}

TEST_F(VideoTest, ScreenSizeFollowsAdapterAndCharacterHeight) {
  struct Case {
    const char* name;
    VideoBiosAnswers answers;
    int fontCode;
    int rows;
  };
  // A height other than 8 or 14 gives font code 2, so 12 lines on a VGA count as 16 and give 25
  // rows.
  const Case cases[] = {
      {"VGA colour, 16 lines", WithDisplayCode(0x08, 16), 2, 25},
      {"VGA colour, 14 lines", WithDisplayCode(0x08, 14), 1, 28},
      {"VGA colour, 8 lines", WithDisplayCode(0x08, 8), 0, 50},
      {"VGA colour, 12 lines", WithDisplayCode(0x08, 12), 2, 25},
      {"VGA mono, 8 lines", WithDisplayCode(0x07, 8), 0, 50},
      {"EGA colour, 8 lines", WithDisplayCode(0x04, 8), 0, 43},
      {"EGA colour, 14 lines", WithDisplayCode(0x04, 14), 1, 25},
      {"EGA mono, 8 lines", WithDisplayCode(0x05, 8), 0, 43},
      // An EGA with a loaded font of another height has no row count of its own: we take 25.
      {"EGA colour, 16 lines", WithDisplayCode(0x04, 16), 2, 25},
      {"EGA mono, 10 lines", WithDisplayCode(0x05, 10), 2, 25},
      // These adapters have one cell height and are never asked for theirs.
      {"CGA, 8-line answer", WithDisplayCode(0x02, 8), 0, 25},
      {"CGA, 14-line answer", WithDisplayCode(0x02, 14), 0, 25},
      {"MDA, 8-line answer", WithDisplayCode(0x01, 8), 1, 25},
      {"MDA, 16-line answer", WithDisplayCode(0x01, 16), 1, 25},
      {"MCGA colour, 8-line answer", WithDisplayCode(0x0C, 8), 2, 25},
      {"MCGA mono, 14-line answer", WithDisplayCode(0x0B, 14), 2, 25},
      {"unknown code, 8-line answer", WithDisplayCode(0xFF, 8), 0, 25},
      {"old BIOS, EGA colour, 8 lines", EgaWithoutDisplayCombination(0, 8), 0, 43},
      {"old BIOS, EGA colour, 14 lines", EgaWithoutDisplayCombination(0, 14), 1, 25},
      {"no requests, mono equipment", OldBios(0x0030), 1, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetVideoBiosAnswers(c.answers);
    EXPECT_EQ(DetectFontCode(), c.fontCode);
    // Starting from 0 makes a detection that leaves either result unset fail.
    uint8_t columns = 0;
    uint8_t rows = 0;
    DetectScreenSize(columns, rows);
    EXPECT_EQ(columns, 80);
    EXPECT_EQ(rows, c.rows);
  }

  // Nothing found: 25 rows whatever the cell height.
  for (uint8_t height : {8, 14, 16}) {
    VideoBiosAnswers answers = OldBios(0x0000);
    answers.characterHeight = height;
    SetVideoBiosAnswers(answers);
    uint8_t columns = 0;
    uint8_t rows = 0;
    DetectScreenSize(columns, rows);
    EXPECT_EQ(rows, 25) << int(height);
  }
}

TEST_F(VideoTest, ColumnsComeFromTheCurrentVideoMode) {
  for (uint8_t columns : {40, 80, 132, 255}) {
    VideoBiosAnswers answers;
    // The width is passed on as it is, up to the largest a byte holds; the default answers supply
    // the 25 rows.
    answers.columns = columns;
    SetVideoBiosAnswers(answers);
    VideoStartup();
    EXPECT_EQ(ScreenCols(), columns);
    EXPECT_EQ(ScreenRows(), 25);
  }
}

TEST_F(VideoTest, StartupOnTheTerminalFollowsItsHeight) {
  struct Case {
    int terminalRows;
    int rows;
  };
  // The result is the largest of 25, 28 and 50 that fits the terminal: 49 rows still give 28. A
  // terminal with fewer than 25 rows gets 25 all the same.
  const Case cases[] = {{10, 25}, {24, 25}, {25, 25}, {27, 25}, {28, 28},
                        {43, 28}, {49, 28}, {50, 50}, {80, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.terminalRows << " terminal rows");
    SetVideoBiosAnswers(VideoBiosAnswersForTerminal(c.terminalRows));
    VideoStartup();
    EXPECT_EQ(ScreenCols(), 80);
    EXPECT_EQ(ScreenRows(), c.rows);
  }
}

}  // namespace
