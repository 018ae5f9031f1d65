// The console model: the writing rules of the PC text screen, colours, modes, the keyboard
// buffer and how the model talks to its backend.
#include "platform/console/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console/backend.h"
#include "platform/console/headless.h"
#include "platform/console/pc_start.h"
#include "platform/console/pointer_driver.h"
#include "platform/console/video_bios.h"
#include "support/table.h"

namespace {

// Columns and rows count from 1. A plain char may be signed, so the test casts it to uint8_t
// before comparing it with a stored cell.
struct Cell {
  int column, row;
  char character;
};

// The cursor wraps as soon as column 80 is filled, not when the next character comes. "YZ" from
// 79, 25 therefore fills the last two cells and scrolls at once, which leaves the text on row 24
// and the cursor at 1, 25. A single "Y" at 78, 25 only moves the cursor to 79.
TEST(ConsoleWriting, TheRulesOfTheTextScreen) {
  struct Case {
    const char* name;
    int column, row;   // where the cursor stands before the text
    std::string text;  // written with ConsoleWrite
    int endColumn, endRow;
    std::vector<Cell> cells;  // what the screen holds afterwards
    bool scrolled;            // the marker written at (1, 2) moved to (1, 1)
    int bells;
  };
  // clang-format off
  const Case cases[] = {
      {"text moves the cursor right",           1,  1,  "AB",       3,  1,  {{1, 1, 'A'}, {2, 1, 'B'}},                false, 0},
      {"past the last column to the next row",  79, 3,  "XYZ",      2,  4,  {{79, 3, 'X'}, {80, 3, 'Y'}, {1, 4, 'Z'}}, false, 0},
      {"the bottom-right cell scrolls",         79, 25, "YZ",       1,  25, {{79, 24, 'Y'}, {80, 24, 'Z'}},            true,  0},
      {"the cell before it does not",           78, 25, "Y",        79, 25, {{78, 25, 'Y'}},                           false, 0},
      {"a line feed keeps the column",          5,  3,  "a\nb",     7,  4,  {{5, 3, 'a'}, {6, 4, 'b'}},                false, 0},
      {"a line feed on the bottom row scrolls", 5,  25, "a\nb",     7,  25, {{5, 24, 'a'}, {6, 25, 'b'}},              true,  0},
      {"carriage return to column 1",           10, 3,  "ab\rc",    2,  3,  {{1, 3, 'c'}, {10, 3, 'a'}, {11, 3, 'b'}}, false, 0},
      {"backspace one column left",             4,  3,  "\bX",      4,  3,  {{3, 3, 'X'}},                             false, 0},
      {"backspace never past column 1",         2,  3,  "\b\b\bX",  2,  3,  {{1, 3, 'X'}},                             false, 0},
      {"the bell stores nothing",               1,  3,  "\a\a",     1,  3,  {{1, 3, ' '}},                             false, 2},
      {"0 and 9 show as glyphs",                1,  3,  std::string("\0\t", 2),
                                                                    3,  3,  {{1, 3, 0}, {2, 3, 9}},                    false, 0},
  };
  // clang-format on
  ForEachCase(cases, [&](const Case& c) {
    HeadlessStart(25);
    MoveCursor(1, 2);
    // The marker stands on row 2 so that a scroll by one row moves it to row 1 instead of off the
    // screen.
    ConsoleWrite("M");
    // These colours make the attribute 1 * 16 + 14 = 1Eh, unlike the 07h of the start, so a row
    // that scrolls in shows which of the two it was blanked with.
    SetForeground(14);
    SetBackground(1);
    MoveCursor(c.column, c.row);
    ConsoleWrite(c.text);
    EXPECT_EQ(CursorColumn(), c.endColumn);
    EXPECT_EQ(CursorRow(), c.endRow);
    for (const Cell& cell : c.cells) {
      EXPECT_EQ(CellCharacter(cell.column, cell.row), static_cast<uint8_t>(cell.character))
          << "at " << cell.column << "," << cell.row;
    }
    EXPECT_EQ(CellCharacter(1, c.scrolled ? 1 : 2), 'M');
    if (c.scrolled) {
      // The new bottom row is blank in the colours of the moment.
      EXPECT_EQ(CellCharacter(40, 25), ' ');
      EXPECT_EQ(CellAttribute(40, 25), 0x1E);
    }
    EXPECT_EQ(HeadlessBellCount(), c.bells);
  });
}

TEST(ConsoleWriting, ItemsAreAlignedRightToTheirWidth) {
  struct Case {
    const char* name;
    void (*write)();
    const char* shown;
  };
  // The width is a minimum: spaces go in front, and a text longer than its width is shown whole.
  // The sign counts, so -42 in width 5 gets two spaces.
  const Case cases[] = {
      {"text wider than its item", [] { ConsoleWrite("abc", 5); }, "  abc|"},
      {"text longer than the width", [] { ConsoleWrite("abcdef", 3); }, "abcdef|"},
      {"width equal to the length", [] { ConsoleWrite("abc", 3); }, "abc|"},
      {"a character", [] { ConsoleWrite('x', 3); }, "  x|"},
      {"a negative number", [] { ConsoleWriteNumber(-42, 5); }, "  -42|"},
      {"a number without width", [] { ConsoleWriteNumber(1234); }, "1234|"},
      {"an empty text", [] { ConsoleWrite("", 2); }, "  |"},
  };
  ForEachCase(cases, [&](const Case& c) {
    HeadlessStart(25);
    c.write();
    // The bar marks where the item ended, which blank cells alone would not show.
    ConsoleWrite("|");
    const std::string shown = c.shown;
    EXPECT_EQ(RowText(1, 1, static_cast<int>(shown.size())), shown);
    EXPECT_EQ(CursorColumn(), static_cast<int>(shown.size()) + 1);
  });
}

TEST(ConsoleWriting, NewLineIsCarriageReturnThenLineFeed) {
  HeadlessStart(25);
  MoveCursor(30, 7);
  ConsoleWrite("x");
  ConsoleNewLine();
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 8);
  // On the bottom row the line feed has no row to move to, so the screen scrolls: the cursor stays
  // on row 25 and "last" is found on row 24.
  MoveCursor(30, 25);
  ConsoleWrite("last");
  ConsoleNewLine();
  EXPECT_EQ(CursorRow(), 25);
  EXPECT_EQ(RowText(24, 30, 33), "last");
}

TEST(ConsoleCursor, ACellOffTheScreenLeavesTheCursor) {
  struct Case {
    int column, row;
    bool moves;
  };
  const Case cases[] = {{0, 1, false},   {81, 1, false}, {1, 0, false}, {1, 26, false},
                        {-3, -3, false}, {80, 25, true}, {1, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.column << "," << c.row);
    HeadlessStart(25);
    // No case names this position, so staying and moving can be told apart. One bad coordinate
    // drops the whole request: 81, 1 neither becomes 80, 1 nor sets the row.
    MoveCursor(5, 6);
    MoveCursor(c.column, c.row);
    EXPECT_EQ(CursorColumn(), c.moves ? c.column : 5);
    EXPECT_EQ(CursorRow(), c.moves ? c.row : 6);
  }
}

// The focus is the row just painted; anything that moves the cursor on (a window drawn over the
// menu, a mode switch) gives the view back to the cursor.
TEST(ConsoleCursor, TheFocusHoldsWhileTheCursorStaysWhereItWasSet) {
  struct Case {
    const char* name;
    void (*after)();
    bool holds;
  };
  const Case cases[] = {
      {"nothing more", [] {}, true},
      {"colours changed", [] { SetBackground(0); }, true},
      {"the cursor moved", [] { MoveCursor(12, 10); }, false},
      {"moved away and back",
       [] {
         MoveCursor(1, 1);
         MoveCursor(71, 6);
       },
       true},
      {"text written", [] { ConsoleWrite("x"); }, false},
      {"a mode switch", [] { ConsoleSetMode(3, 25); }, false},
  };
  ForEachCase(cases, [&](const Case& c) {
    HeadlessStart(25);
    MoveCursor(20, 6);
    // 51 characters from column 20 end in column 70 and leave the cursor at 71, 6, where the focus
    // is then set. The case that goes away and returns to 71, 6 still holds it, so what counts is
    // where the cursor stands when the focus is asked for, not whether it moved in between.
    ConsoleWrite(std::string(51, '-'));
    ConsoleSetFocus(6, 22, 70);
    c.after();
    ConsoleFocus focus;
    ASSERT_EQ(ConsoleFocusNow(focus), c.holds);
    if (c.holds) {
      EXPECT_EQ(focus.row, 6);
      EXPECT_EQ(focus.firstColumn, 22);
      EXPECT_EQ(focus.lastColumn, 70);
    }
  });
}

TEST(ConsoleColours, ForegroundAndBackgroundSetTheirBits) {
  struct Case {
    uint8_t before;
    bool foreground;
    int colour;
    uint8_t after;
  };
  // Bits 0 to 3 of the attribute are the foreground, 4 to 6 the background and 7 the blink.
  // SetForeground keeps the background bits alone, so 87h with colour 4 gives 04h. SetBackground
  // uses three bits of the colour and keeps the rest, so 8Fh with colour 9 gives 80h + 10h + 0Fh =
  // 9Fh.
  const Case cases[] = {
      {0x07, true, 15, 0x0F},  {0x17, true, 14, 0x1E},
      {0x87, true, 4, 0x04},   // the blink bit goes with a new text colour
      {0x1F, true, 31, 0x1F},  // only the low four bits count
      {0x07, false, 1, 0x17},  {0x1F, false, 0, 0x0F},
      {0x0F, false, 15, 0x7F},  // 15 gives 7
      {0x8F, false, 9, 0x9F},   // the blink bit stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.before) << (c.foreground ? " fg " : " bg ")
                                    << std::dec << c.colour);
    HeadlessStart(25);
    SetCurrentAttribute(c.before);
    if (c.foreground) {
      SetForeground(c.colour);
    } else {
      SetBackground(c.colour);
    }
    EXPECT_EQ(CurrentAttribute(), c.after);
    ConsoleWrite("x");
    EXPECT_EQ(CellAttribute(1, 1), c.after);
  }
}

VideoBiosAnswers Adapter(bool displayCombination, uint8_t displayCode, bool egaInformation) {
  VideoBiosAnswers answers;
  answers.displayCombination = displayCombination;
  answers.displayCode = displayCode;
  answers.egaInformation = egaInformation;
  return answers;
}

TEST(ConsoleModes, TheModeSetsTheGeometryAndClearsTheScreen) {
  struct Case {
    const char* name;
    VideoBiosAnswers adapter;
    // Adding 256 to the mode asks for the small font. It gives 50 rows on the VGA adapters and 43
    // on the EGA ones. An adapter without that font stays at 25 rows and loses the 256 from its
    // current mode, so a request for 259 ends as 3.
    uint16_t mode;
    int columns, rows;
    uint16_t currentMode;
  };
  const Case cases[] = {
      {"VGA 80 x 25", Adapter(true, 0x08, true), 3, 80, 25, 3},
      {"VGA with the small font", Adapter(true, 0x08, true), 3 + 256, 80, 50, 259},
      {"VGA monochrome display", Adapter(true, 0x07, true), 3 + 256, 80, 50, 259},
      {"EGA with the small font", Adapter(true, 0x04, true), 3 + 256, 80, 43, 259},
      {"EGA without the display combination", Adapter(false, 0, true), 3 + 256, 80, 43, 259},
      {"CGA has no small font", Adapter(true, 0x02, true), 3 + 256, 80, 25, 3},
      {"MCGA has no small font", Adapter(true, 0x0C, true), 3 + 256, 80, 25, 3},
      {"no adapter information", Adapter(false, 0, false), 3 + 256, 80, 25, 3},
      {"40 columns", Adapter(true, 0x08, true), 1, 40, 25, 1},
      {"40 columns grey", Adapter(true, 0x08, true), 0, 40, 25, 0},
      {"monochrome text", Adapter(true, 0x08, true), 7, 80, 25, 7},
      {"monochrome text, small font", Adapter(true, 0x08, true), 7 + 256, 80, 50, 263},
      {"a graphics mode is taken as mode 3", Adapter(true, 0x08, true), 0x13, 80, 25, 3},
  };
  ForEachCase(cases, [&](const Case& c) {
    HeadlessStart(25);
    // HeadlessStart sets adapter answers of its own, so they are replaced after it and before the
    // mode switch that depends on them.
    SetVideoBiosAnswers(c.adapter);
    SetCurrentAttribute(0x4E);
    ConsoleWrite("text");
    MoveCursor(9, 9);
    SetTextMode(c.mode);
    EXPECT_EQ(ConsoleColumns(), c.columns);
    EXPECT_EQ(ConsoleRows(), c.rows);
    EXPECT_EQ(CurrentMode(), c.currentMode);
    EXPECT_EQ(CursorColumn(), 1);
    EXPECT_EQ(CursorRow(), 1);
    EXPECT_EQ(CurrentAttribute(), StartupAttribute());
    EXPECT_EQ(CellCharacter(1, 1), ' ');
    EXPECT_EQ(CellAttribute(1, 1), 0x07);
    EXPECT_EQ(CellAttribute(c.columns, c.rows), 0x07);
    EXPECT_EQ(BiosColumnsWord(), c.columns);
    EXPECT_EQ(BiosRowsMinusOne(), c.rows - 1);
    // The BIOS mode is compared with the low byte only, where the font request does not show: 259
    // gives 3 and 263 gives 7.
    EXPECT_EQ(BiosVideoMode(), c.currentMode & 0xFF);
  });
}

TEST(ConsoleModes, StartGivesABlankScreenOfTheRequestedRows) {
  struct Case {
    int rows;
    uint16_t mode;
    uint8_t characterHeight;  // what the video BIOS then reports
  };
  // 28, 43 and 50 rows share mode 259, so the mode alone does not tell the number of rows.
  for (const Case& c : {Case{25, 3, 16}, Case{28, 259, 14}, Case{43, 259, 14}, Case{50, 259, 8}}) {
    SCOPED_TRACE(c.rows);
    HeadlessStart(25);
    SetCurrentAttribute(0x1F);
    ConsoleWrite("left over");
    // The second start has to wipe the text, colour and cursor position that the lines above left
    // behind.
    HeadlessStart(c.rows);
    EXPECT_EQ(ConsoleRows(), c.rows);
    EXPECT_EQ(ConsoleColumns(), 80);
    EXPECT_EQ(CurrentMode(), c.mode);
    EXPECT_EQ(CurrentAttribute(), 0x07);
    EXPECT_EQ(StartupAttribute(), 0x07);
    EXPECT_EQ(CursorColumn(), 1);
    EXPECT_EQ(CursorRow(), 1);
    EXPECT_EQ(ScreenText(1, 1), std::string(80, ' ') + "\n");
    EXPECT_EQ(CurrentVideoBiosAnswers().characterHeight, c.characterHeight);
    // The whole of video memory is blank, past the visible page too.
    EXPECT_EQ(VideoMemory()[kVideoMemoryBytes - 2], ' ');
    // A cell takes two bytes, the character and then its attribute, so this is the second half of
    // the last cell.
    EXPECT_EQ(VideoMemory()[kVideoMemoryBytes - 1], 0x07);
  }
}

TEST(ConsoleModes, ClearScreenBlanksInTheCurrentColours) {
  HeadlessStart(25);
  ConsoleWrite("text");
  SetCurrentAttribute(0x1F);
  MoveCursor(7, 7);
  ClearScreen();
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 1);
  EXPECT_EQ(RowText(1, 1, 4), "    ");
  EXPECT_EQ(ScreenAttributes(25, 25), std::string(80, 'W') + "\n");
}

TEST(ConsoleGoldenScreens, FramesReadBackAsTheirGlyphsAndColours) {
  HeadlessStart(25);
  MoveCursor(3, 2);
  SetForeground(15);
  SetBackground(1);
  ConsoleWrite("\xC9\xCD\xAE x \xAF\xBB");
  SetForeground(4);
  ConsoleWrite("!");
  EXPECT_EQ(RowText(2, 3, 11), "╔═« x »╗!");
  EXPECT_EQ(ScreenText(2, 2), "  ╔═« x »╗!" + std::string(69, ' ') + "\n");
  // Each cell reads back as one letter: 07h as a dot, 1Fh as W and 14h as R. The frame fills
  // columns 3 to 10 and the exclamation mark stands in column 11.
  EXPECT_EQ(ScreenAttributes(2, 2).substr(0, 12), "..WWWWWWWWR.");
  // The size counts bytes. It comes to 81 a row, 80 cells and the line end, because rows 24 and 25
  // are blank; a frame glyph takes more than one byte in UTF-8.
  EXPECT_EQ(ScreenText(24).size(), 2 * 81u);
}

TEST(HeadlessInput, KeysInOrderThenEscForever) {
  HeadlessStart(25);
  QueueKeys("a1");
  QueueExtendedKey(72);
  std::vector<int> read;
  // The extended key is read as two codes, 0 and then 72, so the queue covers four of the six
  // reads and the last two get Esc. KeyWaiting is true for those as well, so a loop that waits for
  // a key comes to an end.
  while (read.size() < 6) {
    ASSERT_TRUE(KeyWaiting());
    read.push_back(ReadKeyCode());
  }
  EXPECT_EQ(read, (std::vector<int>{'a', '1', 0, 72, 27, 27}));
}

TEST(HeadlessInput, KeysAndPointerEventsAreSeenInTheOrderQueued) {
  HeadlessStart(25);
  QueuePointerAtCell(3, 4, 1);
  QueuePointerAtCell(3, 4, 0);
  QueueKeys("k");
  QueuePointerAtCell(9, 9, 2);

  // The key behind the reports is not there while the reports are.
  EXPECT_FALSE(KeyWaiting());
  MouseRegisters regs;
  // Function 3 takes the next report and answers with the buttons in BX and the position in CX and
  // DX. Cell 3, 4 gives (3 - 1) * 8 = 16 and (4 - 1) * 8 = 24.
  regs.ax = 3;
  PointerDriverRequest(regs);
  EXPECT_EQ(regs.bx, 1);
  EXPECT_EQ(regs.cx, 16);
  EXPECT_EQ(regs.dx, 24);
  EXPECT_FALSE(KeyWaiting());
  regs.ax = 3;
  PointerDriverRequest(regs);
  EXPECT_EQ(regs.bx, 0);

  ASSERT_TRUE(KeyWaiting());
  // The report behind the key waits for the key to be read.
  EXPECT_EQ(PointerDriverPendingReports(), 0u);
  EXPECT_EQ(ReadKeyCode(), 'k');
  // Reading the key lets the third report through. Until that is taken, it also holds back the Esc
  // that follows the end of the queue.
  EXPECT_FALSE(KeyWaiting());
  regs.ax = 3;
  PointerDriverRequest(regs);
  EXPECT_EQ(regs.bx, 2);
  EXPECT_EQ(regs.cx, 64);
  // Everything taken: a key waits, and it is Esc.
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(ReadKeyCode(), 27);
}

TEST(HeadlessInput, PausesAdvanceTheClockAndBellsAreCounted) {
  HeadlessStart(25);
  WaitMilliseconds(2000);
  WaitMilliseconds(0);
  WaitMilliseconds(15);
  EXPECT_EQ(HeadlessClockMilliseconds(), 2015);
  ConsoleBell();
  // A bell character inside a text counts the same as a call of ConsoleBell, hence the total of 2.
  ConsoleWrite("\a");
  EXPECT_EQ(HeadlessBellCount(), 2);
  HeadlessStart(25);
  EXPECT_EQ(HeadlessClockMilliseconds(), 0);
  EXPECT_EQ(HeadlessBellCount(), 0);
}

// A backend that records the model's calls and hands out input that the test scripts.
struct Script {
  std::vector<std::string> events;
  std::vector<uint8_t> keysOnWait;  // queued by the next WaitForInput
  bool ended = false;
};

class ScriptedBackend : public ConsoleBackend {
 public:
  // StartPcConsole takes the backend over in a unique_ptr, so the test does not keep it. The
  // script stays with the fixture, is shared by reference and must outlive the backend.
  explicit ScriptedBackend(Script& script) : script_(script) {}
  const char* Name() const override { return "scripted"; }
  void CursorMoved() override { script_.events.push_back("cursor"); }
  void LineFed() override { script_.events.push_back("line feed"); }
  void ScreenReset() override { script_.events.push_back("reset"); }
  void CharacterWritten(int column, int row, uint8_t character) override {
    script_.events.push_back(std::string("char ") + static_cast<char>(character));
  }
  void Flush() override { script_.events.push_back("flush"); }
  void Shutdown() override { script_.events.push_back("shutdown"); }
  void Sleep(int milliseconds) override {
    script_.events.push_back("sleep " + std::to_string(milliseconds));
  }
  bool PollInput() override {
    script_.events.push_back("poll");
    return false;
  }
  // Hands the scripted keys over once and empties the list, so a later wait brings nothing new.
  // The result turns false when the script has ended.
  bool WaitForInput(int timeoutMs) override {
    script_.events.push_back("wait " + std::to_string(timeoutMs));
    for (uint8_t key : script_.keysOnWait) ConsoleQueueKey(key);
    script_.keysOnWait.clear();
    return !script_.ended;
  }
  bool InputEnded() const override { return script_.ended; }

 private:
  Script& script_;
};

class ConsoleBackendTest : public testing::Test {
 protected:
  void SetUp() override {
    StartPcConsole(std::make_unique<ScriptedBackend>(script_), 25);
    script_.events.clear();
  }
  // Starts the headless console in place of the scripted backend before script_, which that
  // backend refers to, is destroyed with the fixture.
  void TearDown() override { HeadlessStart(25); }
  // Empties the record as it returns it, so each comparison covers only what happened since the
  // last call.
  std::vector<std::string> Events() {
    std::vector<std::string> events = script_.events;
    script_.events.clear();
    return events;
  }
  Script script_;
};

TEST_F(ConsoleBackendTest, TheModelTellsTheBackendWhatChanged) {
  // An ordinary step to the right sends no cursor event of its own; the wrap after column 80 does.
  // The refused move to 0, 0 sends nothing. A scroll caused by the last cell is reported as a
  // reset of the whole screen.
  MoveCursor(79, 1);
  ConsoleWrite("ab");
  ConsoleNewLine();
  MoveCursor(0, 0);
  MoveCursor(80, 25);
  ConsoleWrite("z");
  ClearScreen();
  EXPECT_EQ(Events(),
            (std::vector<std::string>{"cursor", "char a", "char b", "cursor",  // the wrap
                                      "line feed", "cursor",                   // CR LF
                                      "cursor",                     // only the move on the screen
                                      "char z", "reset", "cursor",  // the scroll, then the wrap
                                      "reset"}));
  // The flush comes before the sleep, so that what was written is handed on before the pause
  // begins.
  WaitMilliseconds(40);
  EXPECT_EQ(Events(), (std::vector<std::string>{"flush", "sleep 40"}));
}

TEST_F(ConsoleBackendTest, PollingWaitsOnTheInputOnceItHasBeenIdle) {
  // The first kIdlePollsBeforeWait calls only poll. After that, each call without input polls,
  // flushes, waits with kIdleWaitMs and polls again, four events in all, so a loop that keeps
  // asking rests in the wait instead of spinning.
  for (int i = 0; i < kIdlePollsBeforeWait; ++i) EXPECT_FALSE(KeyWaiting());
  EXPECT_EQ(Events(), std::vector<std::string>(kIdlePollsBeforeWait, "poll"));
  // The pointer reads count in the same idle run.
  MouseRegisters regs;
  regs.ax = 3;
  PointerDriverRequest(regs);
  EXPECT_EQ(Events(), (std::vector<std::string>{"poll", "flush",
                                                "wait " + std::to_string(kIdleWaitMs), "poll"}));
  EXPECT_FALSE(KeyWaiting());
  EXPECT_EQ(Events().size(), 4u);
  // A key that arrives during the wait ends the idle run.
  script_.keysOnWait = {'q'};
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(ReadKeyCode(), 'q');
  Events();
  // A single poll without a wait shows that the idle count has started again from the beginning.
  EXPECT_FALSE(KeyWaiting());
  EXPECT_EQ(Events(), (std::vector<std::string>{"poll"}));
}

TEST_F(ConsoleBackendTest, ReadingAKeyWaitsForOneAndTheEndOfInputGivesEsc) {
  script_.keysOnWait = {0, 80};
  // One wait queues both bytes, so the second read is answered from the queue and two reads show a
  // single poll, flush and wait. The timeout here is -1, not the kIdleWaitMs of the polling calls.
  EXPECT_EQ(ReadKeyCode(), 0);
  EXPECT_EQ(ReadKeyCode(), 80);
  EXPECT_EQ(Events(), (std::vector<std::string>{"poll", "flush", "wait -1"}));
  script_.ended = true;
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(ReadKeyCode(), 27);
  EXPECT_EQ(ReadKeyCode(), 27);
  // Nothing waits once the input has ended.
  for (const std::string& e : Events()) EXPECT_NE(e.substr(0, 4), "wait");
}

TEST_F(ConsoleBackendTest, StoppingFlushesAndShutsDownOnce) {
  ConsoleExitStep();
  // The exit step has already shut the backend down, so this call must add no second flush or
  // shutdown.
  ConsoleStop();
  EXPECT_EQ(Events(), (std::vector<std::string>{"flush", "shutdown"}));
}

TEST(VideoBios, RequestsThatTheAdapterDoesNotKnowComeBackUnchanged) {
  // The answers are shared state that outlives the test, so they are put back at the end.
  const VideoBiosAnswers saved = CurrentVideoBiosAnswers();
  struct Case {
    const char* name;
    VideoBiosAnswers adapter;
    VideoRegisters in;
    VideoRegisters out;
  };
  // An unsupported request leaves the registers as they were, and that is how a caller can tell.
  // With support, 1A00h returns 1Ah in AL and the display code in BX. The current mode comes back
  // as 5003h: 80 columns (50h) in AH and mode 3 in AL. The character height request gives 16 in CX
  // and the rows minus one, 24, in DX.
  const Case cases[] = {
      {"display combination", Adapter(true, 0x08, true), {0x1A00, 0, 0, 0}, {0x1A1A, 0x0008, 0, 0}},
      {"no display combination", Adapter(false, 0x08, true), {0x1A00, 0, 0, 0}, {0x1A00, 0, 0, 0}},
      {"EGA information", Adapter(false, 0, true), {0x1200, 0x0010, 0, 0}, {0x1200, 0x0003, 0, 0}},
      {"no EGA", Adapter(false, 0, false), {0x1200, 0x0010, 0, 0}, {0x1200, 0x0010, 0, 0}},
      {"character height", Adapter(true, 0x08, true), {0x1130, 0, 0, 0}, {0x1130, 0, 16, 24}},
      {"current mode", Adapter(true, 0x08, true), {0x0F00, 0, 0, 0}, {0x5003, 0, 0, 0}},
  };
  HeadlessStart(25);
  ForEachCase(cases, [&](const Case& c) {
    SetVideoBiosAnswers(c.adapter);
    VideoRegisters regs = c.in;
    VideoBiosRequest(regs);
    EXPECT_EQ(regs.ax, c.out.ax);
    EXPECT_EQ(regs.bx, c.out.bx);
    EXPECT_EQ(regs.cx, c.out.cx);
    EXPECT_EQ(regs.dx, c.out.dx);
  });
  SetVideoBiosAnswers(saved);
}

TEST(VideoBios, TheTerminalsHeightPicksTheCharacterHeight) {
  struct Case {
    int rows;
    uint8_t height;
  };
  // The values stand on both sides of each step: 27 rows still give 16 and 28 give 14; 49 still
  // give 14 and 50 give 8.
  for (const Case& c : {Case{24, 16}, Case{25, 16}, Case{27, 16}, Case{28, 14}, Case{49, 14},
                        Case{50, 8}, Case{120, 8}}) {
    SCOPED_TRACE(c.rows);
    const VideoBiosAnswers answers = VideoBiosAnswersForTerminal(c.rows);
    EXPECT_EQ(answers.characterHeight, c.height);
    EXPECT_TRUE(answers.displayCombination);
    EXPECT_EQ(answers.displayCode, 0x08);
    EXPECT_EQ(answers.columns, 80);
  }
}

TEST(VideoBios, TheDataAreaFollowsTheModelUnlessReplaced) {
  HeadlessStart(50);
  EXPECT_EQ(BiosColumnsWord(), 80);
  EXPECT_EQ(BiosRowsMinusOne(), 49);
  EXPECT_EQ(BiosVideoMode(), 3);
  // The arguments are the columns word, the rows minus one and the mode. Zero is a value like
  // others here, not a request to leave the field alone.
  OverrideBiosDataArea(0x0128, 0, 7);
  EXPECT_EQ(BiosColumnsWord(), 0x0128);
  EXPECT_EQ(BiosRowsMinusOne(), 0);
  EXPECT_EQ(BiosVideoMode(), 7);
  OverrideBiosDataArea(-1, 24, -1);
  // An argument of -1 hands the field back to the model, so the columns return from 0128h to 80
  // instead of keeping the earlier override. The screen still has 50 rows, so the 24 below comes
  // from the override.
  EXPECT_EQ(BiosColumnsWord(), 80);
  EXPECT_EQ(BiosRowsMinusOne(), 24);
  HeadlessStart(25);
  EXPECT_EQ(BiosRowsMinusOne(), 24);
  EXPECT_EQ(BiosVideoMode(), 3);
}

}  // namespace
