/*
 * Checks the mouse layer from two sides: the register requests it sends and the state the pointer
 * driver ends in. The fixture installs a recorder for the requests, so a test clears the shared
 * list, makes a call, compares the sequence and then reads PointerDriverView for limits, position
 * and visibility. Pointer input is queued as reports at screen cells, and the reading calls take
 * them one at a time. The last test runs the program's ends, where the order in which exit steps
 * were registered matters.
 */
#include "mouse/mouse.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "display/video.h"
#include "platform/console/headless.h"
#include "platform/console/pointer_driver.h"
#include "platform/process.h"

namespace {

// Comparing a whole sequence needs this cleared first, because reading calls such as PointerX add
// requests too.
std::vector<MouseRegisters> requests;
void RecordRequest(const MouseRegisters& request) {
  requests.push_back(request);
}

// A request as "function bx cx dx", hexadecimal, for comparing whole sequences.
std::string Describe(const MouseRegisters& r) {
  char text[40];
  std::snprintf(text, sizeof text, "%X %X %X %X", r.ax, r.bx, r.cx, r.dx);
  return text;
}
std::vector<std::string> Describe(const std::vector<MouseRegisters>& all) {
  std::vector<std::string> described;
  for (const MouseRegisters& r : all) described.push_back(Describe(r));
  return described;
}

class MouseTest : public testing::Test {
 protected:
  void SetUp() override {
    ForgetExitSteps();
    HeadlessStart(25, true);
    PointerDriverStart(true);
    SetScreenSize(80, 25);
    requests.clear();
    WatchMouseRequests(RecordRequest);
  }
  void TearDown() override {
    WatchMouseRequests(nullptr);
    // MouseStartup registers an exit step, which must not run at an end in a later test.
    ForgetExitSteps();
    SetScreenSize(0, 0);
  }
  // The function numbers of this test's requests from the one numbered `first` (from 0) on.
  static std::vector<int> CallsSince(size_t first) {
    std::vector<int> calls;
    for (size_t i = first; i < requests.size(); ++i) calls.push_back(requests[i].ax);
    return calls;
  }
};

TEST_F(MouseTest, InitConfinesThePointerToTheScreenAndCentresIt) {
  struct Case {
    uint8_t columns, rows;
    int maxX, maxY;
    int centreX, centreY;
    std::vector<std::string> requests;  // function, BX, CX, DX
  };
  // A cell is 8 units each way: 80 columns give limits of 0 to 8 * 80 - 1 = 639 (27Fh), and 43
  // rows give 0 to 343 (157h). The centre is half the size, 320 (140h) and 172 (ACh). The order
  // counts as well: reset, x limits, y limits, position.
  const Case cases[] = {
      {80, 25, 639, 199, 320, 100, {"0 0 0 0", "7 0 0 27F", "8 0 0 C7", "4 0 140 64"}},
      {80, 43, 639, 343, 320, 172, {"0 0 0 0", "7 0 0 27F", "8 0 0 157", "4 0 140 AC"}},
      {80, 50, 639, 399, 320, 200, {"0 0 0 0", "7 0 0 27F", "8 0 0 18F", "4 0 140 C8"}},
      // Before detection both sizes are 0: the limits wrap round in 16 bits.
      {0, 0, 65535, 65535, 0, 0, {"0 0 0 0", "7 0 0 FFFF", "8 0 0 FFFF", "4 0 0 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.columns) << " x " << int(c.rows));
    SetScreenSize(c.columns, c.rows);
    requests.clear();
    MouseInit();
    // Compared before PointerX and PointerY are called, since each of them sends a function 3
    // request that would land in the list.
    EXPECT_EQ(Describe(requests), c.requests);
    const PointerDriverState& driver = PointerDriverView();
    EXPECT_EQ(driver.minX, 0);
    EXPECT_EQ(driver.maxX, c.maxX);
    EXPECT_EQ(driver.minY, 0);
    EXPECT_EQ(driver.maxY, c.maxY);
    EXPECT_EQ(PointerX(), c.centreX);
    EXPECT_EQ(PointerY(), c.centreY);
  }
}

TEST_F(MouseTest, InitHidesThePointerWhateverItWasAndOneShowBringsItBack) {
  struct Case {
    const char* name;
    bool showFirst;
  };
  for (const Case& c : {Case{"hidden before", false}, Case{"visible before", true}}) {
    SCOPED_TRACE(c.name);
    PointerDriverStart(true);
    MouseInit();
    if (c.showFirst) {
      ShowPointer();
      ASSERT_TRUE(PointerDriverView().visible);
    }
    const int resets = PointerDriverView().resets;
    MouseInit();
    EXPECT_EQ(PointerDriverView().resets, resets + 1);
    EXPECT_FALSE(PointerDriverView().visible);
    ShowPointer();
    EXPECT_TRUE(PointerDriverView().visible);
    // The driver counts hides. A count left over from before the reset would make the single
    // ShowPointer too few, and the pointer would stay hidden.
    EXPECT_EQ(PointerDriverView().hidesOutstanding, 0);
    HidePointer();
    EXPECT_FALSE(PointerDriverView().visible);
    ShowPointer();
    EXPECT_TRUE(PointerDriverView().visible);
  }
}

TEST_F(MouseTest, SetPointerAreaTakesTheCornersEitherWayRound) {
  struct Case {
    const char* name;
    uint16_t x1, y1, x2, y2;
    std::vector<std::string> requests;  // function, BX, CX, DX
  };
  // 630 is 276h and 390 is 186h, so four ways of naming one rectangle must end in the same two
  // requests, the smaller value in CX and the larger in DX. Each axis is put in order by itself.
  const Case cases[] = {
      {"in order", 0, 0, 630, 390, {"7 0 0 276", "8 0 0 186"}},
      {"both exchanged", 630, 390, 0, 0, {"7 0 0 276", "8 0 0 186"}},
      {"only x exchanged", 630, 0, 0, 390, {"7 0 0 276", "8 0 0 186"}},
      {"only y exchanged", 0, 390, 630, 0, {"7 0 0 276", "8 0 0 186"}},
      {"equal corners", 5, 7, 5, 7, {"7 0 5 5", "8 0 7 7"}},
      // The corners compare as unsigned words: FFFFh and 8000h are the larger ones.
      {"unsigned x", 0xFFFF, 0, 1, 0, {"7 0 1 FFFF", "8 0 0 0"}},
      {"unsigned y", 0, 0x8000, 0, 0x7FFF, {"7 0 0 0", "8 0 7FFF 8000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MouseInit();
    requests.clear();
    SetPointerArea(c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(Describe(requests), c.requests);
  }
  // The driver holds what it was given.
  SetPointerArea(630, 390, 10, 20);
  const PointerDriverState& driver = PointerDriverView();
  EXPECT_EQ(driver.minX, 10);
  EXPECT_EQ(driver.maxX, 630);
  EXPECT_EQ(driver.minY, 20);
  EXPECT_EQ(driver.maxY, 390);
}

TEST_F(MouseTest, PositionsAreKeptWithinTheLimits) {
  MouseInit();
  // Equal corners pin the pointer: the centre it had is pulled to the one allowed point.
  SetPointerArea(5, 7, 5, 7);
  EXPECT_EQ(PointerX(), 5);
  EXPECT_EQ(PointerY(), 7);

  SetPointerArea(0, 0, 630, 390);
  SetPointerPos(100, 50);
  EXPECT_EQ(PointerX(), 100);
  EXPECT_EQ(PointerY(), 50);
  SetPointerPos(1000, 1000);
  EXPECT_EQ(PointerX(), 630);
  EXPECT_EQ(PointerY(), 390);
}

TEST_F(MouseTest, PointerReadsTheCellOfTheLastReport) {
  MouseInit();
  // Cells count from 1 and pointer units from 0, so cell 10, 5 reads as (10 - 1) * 8 = 72 and (5 -
  // 1) * 8 = 32. The divisions at the end go the other way: 72 / 8 + 1 = 10.
  QueuePointerAtCell(10, 5, 0);
  const size_t before = requests.size();
  // Each reading is a request of its own; the report is consumed by the first.
  EXPECT_EQ(PointerX(), 72);
  EXPECT_EQ(PointerY(), 32);
  EXPECT_TRUE(ButtonUp(7));
  EXPECT_EQ(CallsSince(before), (std::vector<int>{3, 3, 3}));
  EXPECT_EQ(PointerX() / 8 + 1, 10);
  EXPECT_EQ(PointerY() / 8 + 1, 5);
}

TEST_F(MouseTest, ButtonUpIsTrueWhenNoButtonOfTheMaskIsDown) {
  constexpr uint8_t kLeft = 1, kRight = 2, kMiddle = 4;
  struct Case {
    uint8_t held;
    uint8_t mask;
    bool up;
  };
  // The result is up when held AND mask is 0. Right (2) under mask 1 gives 0 and reads up; right
  // and middle (6) under mask 7 give 6 and read down. An empty mask selects nothing, so it reads
  // up whatever is held.
  const Case cases[] = {
      {0, 0, true},
      {kLeft, 0, true},
      {kLeft | kRight | kMiddle, 0, true},
      {0, 1, true},
      {kLeft, 1, false},
      {kRight, 1, true},
      {kMiddle, 1, true},
      {kLeft | kRight, 1, false},
      {0, 7, true},
      {kLeft, 7, false},
      {kRight, 7, false},
      {kMiddle, 7, false},
      {kRight | kMiddle, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "held " << int(c.held) << ", mask " << int(c.mask));
    MouseInit();
    QueuePointerAtCell(3, 3, c.held);
    EXPECT_EQ(ButtonUp(c.mask), c.up);
    // The state holds until the next report.
    EXPECT_EQ(ButtonUp(c.mask), c.up);
    QueuePointerAtCell(3, 3, 0);
    EXPECT_TRUE(ButtonUp(c.mask));
  }
}

TEST_F(MouseTest, APressAndReleaseReportedTogetherAreBothSeen) {
  MouseInit();
  // Both reports are queued before the first reading. Each ButtonUp takes one, so a quick click is
  // not merged into its final state.
  QueuePointerAtCell(4, 2, 1);
  QueuePointerAtCell(4, 2, 0);
  EXPECT_FALSE(ButtonUp(1));
  EXPECT_TRUE(ButtonUp(1));
}

TEST_F(MouseTest, WithoutAPointingDeviceEveryCallReturnsAndButtonsReadUp) {
  PointerDriverStart(false);
  MouseStartup();
  ShowPointer();
  HidePointer();
  SetPointerPos(10, 10);
  SetPointerArea(0, 0, 630, 390);
  PointerX();
  PointerY();
  for (uint8_t mask : {0, 1, 2, 4, 7, 0xFF}) EXPECT_TRUE(ButtonUp(mask)) << int(mask);
}

TEST_F(MouseTest, StartupResetsGivesTheArrowAndRegistersTheExitStep) {
  MouseStartup();
  const PointerDriverState& driver = PointerDriverView();
  // Guards the subtraction below, which would wrap round in size_t for a shorter list.
  ASSERT_GE(requests.size(), 5u);
  EXPECT_EQ(CallsSince(requests.size() - 5), (std::vector<int>{0, 7, 8, 4, 9}));
  EXPECT_FALSE(driver.visible);
  ASSERT_FALSE(requests.empty());
  // BX and CX carry the hot spot 1, 1. The masks travel by address in esdx, so the next check
  // compares pointers, not contents.
  EXPECT_EQ(Describe(requests.back()), "9 1 1 0");
  EXPECT_EQ(requests.back().esdx, ArrowPointerShape);
  EXPECT_EQ(driver.hotX, 1);
  EXPECT_EQ(driver.hotY, 1);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(driver.shape[i], ArrowPointerShape[i]) << i;
  EXPECT_EQ(driver.x, 320);
  EXPECT_EQ(driver.y, 100);
}

// Draws the arrow from its two masks as B (black), W (white) and . (the screen left alone).
TEST(ArrowPointerShapeTest, MasksDrawAWhiteArrowWithABlackOutline) {
  const char* const picture[16] = {
      "................", ".BBB............", ".BWB............", ".BWWB...........",
      ".BWWWB..........", ".BWWWWB.........", ".BWWWWWB........", ".BWWWWWWB.......",
      ".BWWWWWWWB......", ".BWWWWWWWWB.....", ".BWWWWWWWWWB....", ".BWWWWWBBBB.....",
      ".BWWBBWWB.......", ".BWB.BWWB.......", "..B...BWWB......", "......BWWB......"};
  for (int row = 0; row < 16; ++row) {
    std::string drawn;
    for (int bit = 15; bit >= 0; --bit) {
      const bool screen = (ArrowPointerShape[row] >> bit) & 1;
      const bool pointer = (ArrowPointerShape[16 + row] >> bit) & 1;
      // The driver ANDs the screen with the first mask and XORs in the second: 1 and 0 keep the
      // pixel, 0 and 0 give black, 0 and 1 give white. Two ones would invert the screen; they draw
      // as ?, which no picture row holds, so such a pixel fails. Row 2, .BWB, needs 8FFFh and
      // 2000h.
      drawn += screen ? (pointer ? '?' : '.') : (pointer ? 'W' : 'B');
    }
    EXPECT_EQ(drawn, picture[row]) << "row " << row;
  }
}

// Exit steps are plain functions and cannot capture the log, so they reach it through this
// pointer. EarlierStep uses it unchecked, so it must be set before a program end is run.
std::vector<std::string>* exitLog = nullptr;

void EarlierStep() {
  const PointerDriverState& driver = PointerDriverView();
  exitLog->push_back("earlier step: resets " + std::to_string(driver.resets) +
                     (driver.visible ? ", visible" : ", hidden"));
}

TEST_F(MouseTest, TheExitStepResetsTheDriverAtEveryEndBeforeTheStepsRegisteredEarlier) {
  struct Case {
    const char* name;
    void (*end)();
    int code;
  };
  const Case cases[] = {
      {"normal end", [] { Terminate(0); }, 0},
      {"exit code 1", [] { Terminate(1); }, 1},
      {"run-time error stop",
       [] { RunTimeError(3, ErrorSite::kMakeDirectory, "make directory", "/x/midi/backup", 2); },
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    exitLog = &log;
    ForgetExitSteps();
    PointerDriverStart(true);
    // Steps run in the reverse order of their registration. Coming before MouseStartup, this one
    // runs after the mouse's own step and logs a driver that is already reset.
    RegisterExitStep(EarlierStep);
    MouseStartup();
    const int resetsAtStart = PointerDriverView().resets;
    // Visibility, limits and position are moved off their initial values, so that the checks after
    // the end show a new reset.
    ShowPointer();
    SetPointerArea(0, 0, 630, 390);
    SetPointerPos(8, 8);

    // No case expects -1, so an end that returns without throwing ProgramExit fails the
    // comparison.
    int code = -1;
    try {
      c.end();
    } catch (ProgramExit& exit) {
      code = exit.code;
    }
    EXPECT_EQ(code, c.code);
    // The earlier step ran once, after the mouse had been reset and hidden again.
    EXPECT_EQ(log, (std::vector<std::string>{"earlier step: resets " +
                                             std::to_string(resetsAtStart + 1) + ", hidden"}));
    const PointerDriverState& driver = PointerDriverView();
    EXPECT_FALSE(driver.visible);
    EXPECT_EQ(driver.maxX, 639);
    EXPECT_EQ(driver.maxY, 199);
    EXPECT_EQ(driver.x, 320);
    EXPECT_EQ(driver.y, 100);
  }
  // The log is local to the loop body, so the pointer would otherwise be left dangling.
  exitLog = nullptr;
}

}  // namespace
