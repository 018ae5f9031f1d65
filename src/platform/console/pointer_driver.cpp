#include "platform/console/pointer_driver.h"

#include <algorithm>
#include <deque>

#include "platform/console/backend.h"
#include "platform/console/console.h"

namespace {

struct Report {
  int x = 0, y = 0;
  uint8_t buttons = 0;
};

PointerDriverState state;
bool present = false;
std::deque<Report> reports;

void ClampToLimits() {
  state.x = std::clamp(state.x, state.minX, state.maxX);
  state.y = std::clamp(state.y, state.minY, state.maxY);
}

// A reset confines the pointer to the whole screen and centres it, as a driver does for the text
// mode it finds; the program sets its own limits right after.
void ResetDriver() {
  state.visible = false;
  state.hidesOutstanding = 1;
  state.minX = 0;
  state.maxX = ConsoleColumns() * 8 - 1;
  state.minY = 0;
  state.maxY = ConsoleRows() * 8 - 1;
  state.x = ConsoleColumns() * 4;
  state.y = ConsoleRows() * 4;
  // The buttons are the device's: a button held through the reset is still held.
  if (!present) state.buttons = 0;
  ++state.resets;
}

void SetLimits(int& low, int& high, uint16_t a, uint16_t b) {
  low = std::min(a, b);
  high = std::max(a, b);
  ClampToLimits();
}

void TakeOneReport() {
  if (reports.empty()) ConsolePollInput();
  if (reports.empty()) return;
  const Report r = reports.front();
  reports.pop_front();
  state.x = r.x;
  state.y = r.y;
  state.buttons = r.buttons;
  ClampToLimits();
  ConsoleNoteIdlePoll(true);
}

}  // namespace

void PointerDriverStart(bool devicePresent) {
  state = PointerDriverState{};
  present = devicePresent;
  reports.clear();
  ResetDriver();
  state.resets = 0;
}

bool PointerDevicePresent() {
  return present;
}

void PointerDriverReport(int x, int y, uint8_t buttons) {
  if (present) reports.push_back({x, y, static_cast<uint8_t>(buttons & 7)});
}

size_t PointerDriverPendingReports() {
  return reports.size();
}

const PointerDriverState& PointerDriverView() {
  return state;
}

void PointerDriverRequest(MouseRegisters& regs) {
  const int function = regs.ax;
  state.calls.push_back(function);
  switch (function) {
    case 0:
      ResetDriver();
      // A driver answers the reset with FFFFh and its button count; 0 when nothing is there.
      regs.ax = present ? 0xFFFF : 0;
      regs.bx = present ? 3 : 0;
      break;
    case 1:
      state.hidesOutstanding = std::max(0, state.hidesOutstanding - 1);
      state.visible = state.hidesOutstanding == 0;
      break;
    case 2:
      ++state.hidesOutstanding;
      state.visible = false;
      break;
    case 3:
      TakeOneReport();
      regs.bx = present ? state.buttons : 0;
      regs.cx = static_cast<uint16_t>(state.x);
      regs.dx = static_cast<uint16_t>(state.y);
      break;
    case 4:
      state.x = regs.cx;
      state.y = regs.dx;
      ClampToLimits();
      break;
    case 7:
      SetLimits(state.minX, state.maxX, regs.cx, regs.dx);
      break;
    case 8:
      SetLimits(state.minY, state.maxY, regs.cx, regs.dx);
      break;
    case 9:
      state.hotX = static_cast<int16_t>(regs.bx);
      state.hotY = static_cast<int16_t>(regs.cx);
      if (regs.esdx) std::copy(regs.esdx, regs.esdx + 32, state.shape);
      break;
    default:
      break;
  }
}
