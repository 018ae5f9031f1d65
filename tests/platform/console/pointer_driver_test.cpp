// The pointer driver model as the mouse module's requests meet it: visibility, one report per
// position request, the limits, and a run without a pointing device.
#include "platform/console/pointer_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "mouse/mouse.h"
#include "platform/console/headless.h"
#include "support/mouse_requests.h"
#include "support/table.h"

namespace {

// Exercises the mouse driver model through its register interface and compares the answers with
// the state the driver keeps. Request loads the registers, makes the call and returns them as the
// driver left them. Read asks function 3, which also takes one queued report, so reading changes
// the state under test. That state is shared by the whole process, so the fixture restarts it
// around its tests, and the tables of cases restart it again for each row.
MouseRegisters Request(uint16_t function, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0,
                       const uint16_t* table = nullptr) {
  MouseRegisters regs;
  regs.ax = function;
  regs.bx = bx;
  regs.cx = cx;
  regs.dx = dx;
  regs.esdx = table;
  MouseDriverCall(regs);
  return regs;
}

struct Sample {
  uint16_t buttons, x, y;
  bool operator==(const Sample&) const = default;
};

Sample Read() {
  const MouseRegisters regs = Request(3);
  return {regs.bx, regs.cx, regs.dx};
}

class PointerDriverTest : public testing::Test {
 protected:
  // The 25 rows give the lower limit of 199 and the centre (320, 100) that the tests below expect.
  void SetUp() override { HeadlessStart(25, true); }
  void TearDown() override { HeadlessStart(25, true); }
};

TEST_F(PointerDriverTest, HidesAndShowsCountAndAResetHidesWhateverWasBefore) {
  struct Case {
    const char* name;
    std::vector<uint16_t> functions;
    bool visible;
    // The pointer is visible only while this count is zero, and it starts at one.
    int hides;
  };
  // Functions 1, 2, 2, 1 take the count from 1 to 0, 1, 2 and back to 1, still hidden; one more
  // show reaches 0.
  const Case cases[] = {
      {"after start", {}, false, 1},
      {"one show", {1}, true, 0},
      {"shows do not go below zero", {1, 1, 1}, true, 0},
      {"hide after show", {1, 2}, false, 1},
      {"two hides need two shows", {1, 2, 2, 1}, false, 1},
      {"and then show", {1, 2, 2, 1, 1}, true, 0},
      {"a reset of a visible pointer", {1, 0}, false, 1},
      {"a reset after extra hides", {2, 2, 0, 1}, true, 0},
  };
  ForEachCase(cases, [&](const Case& c) {
    // Each case needs a count of one and an empty record, or the requests of the case before would
    // show up in the last comparison.
    PointerDriverStart(true);
    RecordMouseRequests();
    for (uint16_t f : c.functions) Request(f);
    EXPECT_EQ(PointerDriverView().visible, c.visible);
    EXPECT_EQ(PointerDriverView().hidesOutstanding, c.hides);
    EXPECT_EQ(RecordedMouseRequests(), std::vector<int>(c.functions.begin(), c.functions.end()));
  });
}

TEST_F(PointerDriverTest, TheResetConfinesToTheScreenAndCentres) {
  struct Case {
    int rows;
    int maxY;
    uint16_t centreY;
  };
  // A text row is 8 pixels high: 43 rows give 43 * 8 - 1 = 343 as the last line and 344 / 2 = 172
  // as the centre.
  for (const Case& c : {Case{25, 199, 100}, Case{43, 343, 172}, Case{50, 399, 200}}) {
    SCOPED_TRACE(c.rows);
    HeadlessStart(c.rows, true);
    // Both ranges are narrowed to 8 to 16 first, so that the reset has limits to undo.
    Request(7, 0, 8, 16);
    Request(8, 0, 8, 16);
    const MouseRegisters answer = Request(0);
    EXPECT_EQ(answer.ax, 0xFFFF);
    const PointerDriverState& driver = PointerDriverView();
    // One on every pass, because HeadlessStart begins the count again.
    EXPECT_EQ(driver.resets, 1);
    EXPECT_EQ(driver.minX, 0);
    EXPECT_EQ(driver.maxX, 639);
    EXPECT_EQ(driver.minY, 0);
    EXPECT_EQ(driver.maxY, c.maxY);
    EXPECT_EQ(Read(), (Sample{0, 320, c.centreY}));
  }
}

TEST_F(PointerDriverTest, EachPositionRequestTakesOneReport) {
  // A press and its release that arrive together are both seen, one request each.
  PointerDriverReport(80, 40, 1);
  PointerDriverReport(88, 40, 1);
  PointerDriverReport(88, 48, 0);
  EXPECT_EQ(PointerDriverPendingReports(), 3u);
  EXPECT_EQ(Read(), (Sample{1, 80, 40}));
  EXPECT_EQ(Read(), (Sample{1, 88, 40}));
  EXPECT_EQ(Read(), (Sample{0, 88, 48}));
  // Without a new report the last one stands.
  EXPECT_EQ(Read(), (Sample{0, 88, 48}));
  EXPECT_EQ(PointerDriverPendingReports(), 0u);
}

TEST_F(PointerDriverTest, PositionsStayWithinTheLimits) {
  struct Step {
    // For the two limit kinds a and b are the ends of the range; for the other two they are x and
    // y.
    enum Kind { kReport, kSetPosition, kHorizontal, kVertical } kind;
    int a, b;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Sample read;
  };
  // Limits start at 0 to 639 and 0 to 199. Reversed ends are put in order: 300, 200 becomes 200 to
  // 300, so a report at 0 lands on 200.
  const Case cases[] = {
      {"a report inside", {{Step::kReport, 100, 60}}, {0, 100, 60}},
      {"a report past the limits", {{Step::kReport, 900, 700}}, {0, 639, 199}},
      {"a report left of and above them", {{Step::kReport, -8, -16}}, {0, 0, 0}},
      {"a position inside", {{Step::kSetPosition, 33, 44}}, {0, 33, 44}},
      {"a position outside", {{Step::kSetPosition, 1000, 1000}}, {0, 639, 199}},
      {"new limits pull the pointer in",
       {{Step::kSetPosition, 600, 190}, {Step::kHorizontal, 0, 100}, {Step::kVertical, 0, 50}},
       {0, 100, 50}},
      {"limits given the wrong way round",
       {{Step::kHorizontal, 300, 200}, {Step::kVertical, 90, 80}, {Step::kReport, 0, 0}},
       {0, 200, 80}},
      {"equal limits pin the pointer",
       {{Step::kHorizontal, 5, 5}, {Step::kVertical, 7, 7}, {Step::kReport, 300, 100}},
       {0, 5, 7}},
      {"a position set after a report stands until the next",
       {{Step::kReport, 10, 10}, {Step::kSetPosition, 20, 30}},
       {0, 20, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointerDriverStart(true);
    for (const Step& s : c.steps) {
      switch (s.kind) {
        case Step::kReport:
          PointerDriverReport(s.a, s.b, 0);
          // Taking the report at once applies it before the next step. Left in the queue, the
          // report at (10, 10) of the last case would override the position set after it.
          Read();
          break;
        case Step::kSetPosition:
          Request(4, 0, static_cast<uint16_t>(s.a), static_cast<uint16_t>(s.b));
          break;
        case Step::kHorizontal:
          Request(7, 0, static_cast<uint16_t>(s.a), static_cast<uint16_t>(s.b));
          break;
        case Step::kVertical:
          Request(8, 0, static_cast<uint16_t>(s.a), static_cast<uint16_t>(s.b));
          break;
      }
    }
    EXPECT_EQ(Read(), c.read);
    // The second read finds no report waiting, so the position must hold by itself.
    EXPECT_EQ(Read(), c.read);
  }
}

TEST_F(PointerDriverTest, ButtonsHeldThroughAResetStayHeld) {
  PointerDriverReport(8, 8, 1);
  // The read makes the press the driver's current button state before the reset comes.
  EXPECT_EQ(Read().buttons, 1);
  Request(0);
  EXPECT_EQ(Read(), (Sample{1, 320, 100}));
}

TEST_F(PointerDriverTest, TheShapeAndHotSpotAreKept) {
  uint16_t table[32];
  // All 32 words differ, also between the halves (word 1 is 0x1112, word 17 is 0x1122), so swapped
  // or repeated halves would be noticed.
  for (int i = 0; i < 32; ++i) table[i] = static_cast<uint16_t>(0x1111 * (i % 16) + i);
  Request(9, 1, 2, 0, table);
  const PointerDriverState& driver = PointerDriverView();
  EXPECT_EQ(driver.hotX, 1);
  EXPECT_EQ(driver.hotY, 2);
  EXPECT_TRUE(std::equal(table, table + 32, driver.shape));
}

TEST_F(PointerDriverTest, WithoutADeviceEveryRequestReturnsAndNoButtonIsDown) {
  PointerDriverStart(false);
  RecordMouseRequests();
  EXPECT_FALSE(PointerDevicePresent());
  // Without a device the report is dropped, not queued.
  PointerDriverReport(16, 16, 7);
  EXPECT_EQ(PointerDriverPendingReports(), 0u);
  const uint16_t table[32] = {};
  // Zero is the answer for no device, where a reset with one gives 0xFFFF.
  EXPECT_EQ(Request(0).ax, 0);
  for (uint16_t f : {1, 2, 4, 7, 8, 5, 33}) Request(f, 0, 0, 0);
  Request(9, 1, 1, 0, table);
  EXPECT_EQ(Read().buttons, 0);
  // The requests are recorded even though no device serves them; the closing 3 is the one Read
  // makes.
  EXPECT_EQ(RecordedMouseRequests(), (std::vector<int>{0, 1, 2, 4, 7, 8, 5, 33, 9, 3}));
}

TEST(PointerDriverHeadless, QueuedCellsArriveAsPixels) {
  HeadlessStart(25, true);
  QueuePointerAtCell(1, 1, 0);
  // Cells count from 1 and are 8 pixels wide and high: (80 - 1) * 8 = 632 and (25 - 1) * 8 = 192.
  QueuePointerAtCell(80, 25, 4);
  EXPECT_EQ(Read(), (Sample{0, 0, 0}));
  EXPECT_EQ(Read(), (Sample{4, 632, 192}));
  HeadlessStart(25, false);
  QueuePointerAtCell(10, 10, 1);
  EXPECT_EQ(Read().buttons, 0);
}

}  // namespace
