/*
 * Plays a scripted user against the console model and renders the model's cells as text. Queued
 * events wait in one static list until a poll moves a run of them into the console's keyboard
 * buffer or the pointer driver's reports. The list, clock and bell count live outside the backend
 * object, and making a backend clears them, so events must be queued after the start. The screen
 * readers go straight to video memory and need no flush.
 */
#include "platform/console/headless.h"

#include <algorithm>
#include <deque>

#include "platform/console/backend.h"
#include "platform/console/console.h"
#include "platform/console/pc_start.h"
#include "platform/console/pointer_driver.h"
#include "platform/text/cp437.h"

namespace {

struct QueuedEvent {
  bool pointer = false;
  uint8_t key = 0;
  int x = 0, y = 0;
  uint8_t buttons = 0;
};

// The events queued and not yet delivered, the clock that pauses advance, and the bells rung.
struct HeadlessState {
  std::deque<QueuedEvent> events;
  long clockMs = 0;
  int bells = 0;
};
HeadlessState headless;

void ResetHeadlessState() {
  headless = HeadlessState{};
}

bool DeliveredInputPending() {
  return ConsoleQueuedKeys() > 0 || PointerDriverPendingReports() > 0;
}

// Hands the next run of events of one kind to the console or the driver, once everything handed
// out before has been taken, so that keys and pointer events are seen in the order queued.
bool DeliverNextEvents() {
  // With "ab", a click and "c" queued, the first poll hands out a and b, the click follows only
  // once both are read, and c only once the driver has taken the click's report.
  if (headless.events.empty() || DeliveredInputPending()) return false;
  const bool pointer = headless.events.front().pointer;
  while (!headless.events.empty() && headless.events.front().pointer == pointer) {
    const QueuedEvent& e = headless.events.front();
    if (pointer) {
      PointerDriverReport(e.x, e.y, e.buttons);
    } else {
      ConsoleQueueKey(e.key);
    }
    headless.events.pop_front();
  }
  // True even when the driver has no device and drops the reports: the events have left the queue.
  return true;
}

class HeadlessBackend : public ConsoleBackend {
 public:
  explicit HeadlessBackend(bool pointer) : pointer_(pointer) {}
  const char* Name() const override { return "headless"; }
  void Bell() override { ++headless.bells; }
  bool PollInput() override { return DeliverNextEvents(); }
  // Nothing arrives later than queued, so a wait either delivers at once or never.
  bool WaitForInput(int timeoutMs) override { return DeliverNextEvents(); }
  // An empty queue alone is not the end, since the last events leave it before the program has
  // read them.
  bool InputEnded() const override { return headless.events.empty() && !DeliveredInputPending(); }
  void Sleep(int milliseconds) override { headless.clockMs += milliseconds; }
  long NowMilliseconds() override { return headless.clockMs; }
  bool HasPointer() const override { return pointer_; }

 private:
  bool pointer_;
};

int LastRow(int lastRow) {
  // On a 25-row screen, 0 and 40 both give 25.
  return lastRow <= 0 ? ConsoleRows() : std::min(lastRow, ConsoleRows());
}
int LastColumn(int last) {
  return last <= 0 ? ConsoleColumns() : std::min(last, ConsoleColumns());
}

const uint8_t* Cell(int column, int row) {
  // Both count from 1 and must lie on the screen; column 3 of row 2 at 80 columns is byte (80 + 2)
  // * 2 = 164.
  return VideoMemory() + (static_cast<size_t>(row - 1) * ConsoleColumns() + (column - 1)) * 2;
}

char AttributeLetter(uint8_t attribute) {
  switch (attribute) {
    case 0x07:
      return '.';
    case 0x0F:
      return 'w';
    case 0x1F:
      return 'W';
    case 0x1E:
      return 'Y';
    case 0x71:
      return 'H';
    case 0x79:
      return 'L';
    case 0x14:
      return 'R';
    case 0x00:
      return ' ';
    default:
      return '?';
  }
}

}  // namespace

std::unique_ptr<ConsoleBackend> MakeHeadlessBackend(bool pointer) {
  ResetHeadlessState();
  return std::make_unique<HeadlessBackend>(pointer);
}

void HeadlessStart(int rows, bool pointer) {
  StartPcConsole(MakeHeadlessBackend(pointer), rows);
}

void QueueKeys(std::string_view keys) {
  // The cast gives codes 128..255 for the upper half of the code page even where char is signed.
  for (char c : keys) headless.events.push_back({.key = static_cast<uint8_t>(c)});
}

void QueueExtendedKey(uint8_t scanCode) {
  headless.events.push_back({.key = 0});
  headless.events.push_back({.key = scanCode});
}

void QueuePointerAtCell(int column, int row, uint8_t buttons) {
  // A cell is 8 by 8 pointer units, as in the driver's limits: column 80 gives x = 632, within
  // 0..639.
  headless.events.push_back(
      {.pointer = true, .x = (column - 1) * 8, .y = (row - 1) * 8, .buttons = buttons});
}

long HeadlessClockMilliseconds() {
  return headless.clockMs;
}
int HeadlessBellCount() {
  return headless.bells;
}

uint8_t CellCharacter(int column, int row) {
  return Cell(column, row)[0];
}
uint8_t CellAttribute(int column, int row) {
  return Cell(column, row)[1];
}

std::string RowText(int row, int firstColumn, int lastColumn) {
  std::string text;
  // A first column past the last gives an empty string.
  for (int c = std::max(firstColumn, 1); c <= LastColumn(lastColumn); ++c) {
    AppendUtf8(text, Cp437ToUnicode(CellCharacter(c, row)));
  }
  return text;
}

std::string ScreenText(int firstRow, int lastRow) {
  std::string text;
  for (int r = std::max(firstRow, 1); r <= LastRow(lastRow); ++r) {
    text += RowText(r);
    text += '\n';
  }
  return text;
}

std::string ScreenAttributes(int firstRow, int lastRow) {
  std::string text;
  for (int r = std::max(firstRow, 1); r <= LastRow(lastRow); ++r) {
    for (int c = 1; c <= ConsoleColumns(); ++c) text += AttributeLetter(CellAttribute(c, r));
    text += '\n';
  }
  return text;
}
