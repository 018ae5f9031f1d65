#include "display/screen_save.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/console/backend.h"
#include "platform/console/console.h"
#include "platform/console/headless.h"
#include "platform/console/pc_start.h"
#include "platform/console/video_bios.h"
#include "platform/process.h"

namespace {

// Notes when the user's screen is taken and given back, and what the console held then.
struct HookLog {
  std::vector<std::string> events;
};
HookLog* hookLog = nullptr;

class RecordingBackend : public ConsoleBackend {
 public:
  const char* Name() const override { return "recording"; }
  void UserScreenSaved() override {
    if (hookLog) hookLog->events.push_back("saved, size " + std::to_string(SaveSize()));
  }
  void UserScreenRestored() override {
    if (!hookLog) return;
    hookLog->events.push_back("restored, cursor " + std::to_string(CursorColumn()) + "," +
                              std::to_string(CursorRow()) + ", first byte " +
                              std::to_string(VideoMemory()[0]));
  }
};

uint8_t Pattern(size_t offset) {
  return static_cast<uint8_t>(offset * 7 + 13);
}

void FillVideoMemory() {
  for (size_t i = 0; i < kVideoMemoryBytes; ++i) VideoMemory()[i] = Pattern(i);
}

// The first offset below `size` whose byte is not the pattern, or -1.
long FirstDifference(size_t size) {
  for (size_t i = 0; i < size; ++i)
    if (VideoMemory()[i] != Pattern(i)) return static_cast<long>(i);
  return -1;
}

// What the program does between the save and the restore: another mode, its own drawing.
void DrawOverTheScreen() {
  SetTextMode(3);
  MoveCursor(1, 1);
  ConsoleWrite("the program's own screen");
  std::memset(VideoMemory(), 0x5A, kVideoMemoryBytes);
  MoveCursor(40, 20);
}

class ScreenSaveTest : public testing::Test {
 protected:
  void SetUp() override {
    biosAnswers_ = CurrentVideoBiosAnswers();
    heap_ = LargestFreeBlock();
    ResetScreenSaveState();
    hookLog = &log_;
  }
  void TearDown() override {
    ResetScreenSaveState();
    hookLog = nullptr;
    OverrideBiosDataArea(-1, -1, -1);
    SetVideoBiosAnswers(biosAnswers_);
    SetLargestFreeBlock(heap_);
    HeadlessStart(25, true);
  }
  void StartRecording(int rows) {
    StartPcConsole(std::make_unique<RecordingBackend>(), rows);
    OverrideBiosDataArea(-1, -1, -1);
  }

  VideoBiosAnswers biosAnswers_;
  size_t heap_ = 0;
  HookLog log_;
};

TEST_F(ScreenSaveTest, TheCopyTakesFourBytesACellAndComesBackWithTheCursorAndMode) {
  struct Case {
    const char* name;
    uint8_t displayCode;  // of the adapter the console runs on
    int consoleRows;
    uint16_t mode;    // set before the save; 0 keeps the console's own
    int columnsWord;  // BIOS data area overrides; -1 keeps the console's value
    int rowsMinusOne;
    uint16_t size;
    uint16_t segment;
    uint16_t modeAfter;
    int rowsAfter;
  };
  const Case cases[] = {
      {"80 x 25 colour", 0x08, 25, 0, -1, -1, 8000, 0xB800, 3, 25},
      {"mode 7", 0x08, 25, 7, -1, -1, 8000, 0xB000, 7, 25},
      {"rows byte 0", 0x08, 25, 0, -1, 0, 8000, 0xB800, 3, 25},
      {"rows byte 0 on 50 lines", 0x08, 50, 0, -1, 0, 8000, 0xB800, 259, 50},
      {"50 rows on VGA", 0x08, 50, 0, -1, -1, 16000, 0xB800, 259, 50},
      {"43 rows on EGA", 0x04, 43, 0, -1, -1, 13760, 0xB800, 259, 43},
      {"columns word 0", 0x08, 25, 0, 0, -1, 8000, 0xB800, 3, 25},
      // Only the low byte of the columns word counts.
      {"columns word 0128h", 0x08, 25, 0, 0x0128, -1, 4000, 0xB800, 3, 25},
      // 255 x 255 x 4 = 260100, kept in 16 bits.
      {"255 x 255", 0x08, 25, 0, 255, 254, 63492, 0xB800, 3, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetScreenSaveState();
    log_.events.clear();
    StartRecording(c.consoleRows);
    // After the start, which gives the answers of a terminal of that height.
    VideoBiosAnswers answers = CurrentVideoBiosAnswers();
    answers.displayCode = c.displayCode;
    SetVideoBiosAnswers(answers);
    if (c.mode != 0) SetTextMode(c.mode);
    OverrideBiosDataArea(c.columnsWord, c.rowsMinusOne, -1);
    FillVideoMemory();
    MoveCursor(17, 9);
    const uint8_t pastTheCopy = VideoMemory()[c.size];
    const size_t heapBefore = LargestFreeBlock();

    ASSERT_TRUE(SaveScreen());
    EXPECT_EQ(SaveSize(), c.size);
    EXPECT_EQ(LargestFreeBlock(), heapBefore - c.size);
    EXPECT_EQ(TextVideoSegment(), c.segment);
    EXPECT_EQ(log_.events, std::vector<std::string>{"saved, size " + std::to_string(c.size)});

    DrawOverTheScreen();
    OverrideBiosDataArea(-1, -1, -1);
    ASSERT_TRUE(RestoreScreen());
    EXPECT_EQ(FirstDifference(c.size), -1);
    EXPECT_NE(VideoMemory()[c.size], pastTheCopy) << "copied past its size";
    EXPECT_EQ(CursorColumn(), 17);
    EXPECT_EQ(CursorRow(), 9);
    EXPECT_EQ(CurrentMode(), c.modeAfter);
    EXPECT_EQ(ConsoleRows(), c.rowsAfter);
    EXPECT_EQ(LargestFreeBlock(), heapBefore) << "the copy's block is given back";
    // The terminal gets the user's screen back last, after the copy and the cursor.
    ASSERT_EQ(log_.events.size(), 2u);
    EXPECT_EQ(log_.events[1], "restored, cursor 17,9, first byte " + std::to_string(Pattern(0)));
  }
}

TEST_F(ScreenSaveTest, ThePreviousGeometryStaysWhenTheDataAreaHasNone) {
  StartRecording(50);
  ASSERT_TRUE(SaveScreen());
  EXPECT_EQ(SaveSize(), 16000);
  ASSERT_TRUE(RestoreScreen());
  // Without a reset the 50 rows of the last save stand in for a rows byte of 0.
  OverrideBiosDataArea(-1, 0, -1);
  ASSERT_TRUE(SaveScreen());
  EXPECT_EQ(SaveSize(), 16000);
  ASSERT_TRUE(RestoreScreen());
}

TEST_F(ScreenSaveTest, RestoreWithoutASaveDoesNothing) {
  StartRecording(50);
  FillVideoMemory();
  MoveCursor(12, 34);
  EXPECT_FALSE(RestoreScreen());
  EXPECT_EQ(FirstDifference(kVideoMemoryBytes), -1);
  EXPECT_EQ(CursorColumn(), 12);
  EXPECT_EQ(CursorRow(), 34);
  EXPECT_EQ(CurrentMode(), 259);
  EXPECT_EQ(ConsoleRows(), 50);
  EXPECT_TRUE(log_.events.empty());
}

TEST_F(ScreenSaveTest, TheCopyNeedsABlockLargerThanItself) {
  struct Case {
    size_t largestFree;
    bool saved;
  };
  for (const Case& c : {Case{100, false}, Case{7999, false}, Case{8000, false}, Case{8001, true},
                        Case{65536, true}}) {
    SCOPED_TRACE(testing::Message() << c.largestFree << " bytes free");
    ResetScreenSaveState();
    log_.events.clear();
    StartRecording(25);
    SetLargestFreeBlock(c.largestFree);
    EXPECT_EQ(SaveScreen(), c.saved);
    EXPECT_EQ(SaveSize(), 8000);
    EXPECT_EQ(log_.events.size(), c.saved ? 1u : 0u);
    ResetScreenSaveState();
  }
}

TEST_F(ScreenSaveTest, TooLittleHeapLeavesABlankScreenInTheUsersMode) {
  StartRecording(50);
  const uint8_t startAttribute = StartupAttribute();
  FillVideoMemory();
  MoveCursor(17, 9);
  SetLargestFreeBlock(16000);
  EXPECT_FALSE(SaveScreen());

  DrawOverTheScreen();
  SetCurrentAttribute(0x1F);
  EXPECT_FALSE(RestoreScreen());
  EXPECT_EQ(CurrentMode(), 259);
  EXPECT_EQ(ConsoleRows(), 50);
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 1);
  EXPECT_EQ(CurrentAttribute(), startAttribute);
  int written = 0;
  for (int row = 1; row <= 50; ++row)
    for (int column = 1; column <= 80; ++column)
      if (CellCharacter(column, row) != ' ' || CellAttribute(column, row) != startAttribute)
        ++written;
  EXPECT_EQ(written, 0);
  // The terminal was never asked to keep the user's screen, so it has none to give back.
  EXPECT_TRUE(log_.events.empty());
}

}  // namespace
