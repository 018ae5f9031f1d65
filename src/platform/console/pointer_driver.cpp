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

// The driver: what it holds, whether a device reports, and the reports not yet handed out.
struct Driver {
  PointerDriverState state;
  bool present = false;
  std::deque<Report> reports;
};
Driver driver;

void ClampToLimits() {
  driver.state.x = std::clamp(driver.state.x, driver.state.minX, driver.state.maxX);
  driver.state.y = std::clamp(driver.state.y, driver.state.minY, driver.state.maxY);
}

// A reset confines the pointer to the whole screen and centres it, as a driver does for the text
// mode it finds; the program sets its own limits right after.
void ResetDriver() {
  driver.state.visible = false;
  driver.state.hidesOutstanding = 1;
  driver.state.minX = 0;
  driver.state.maxX = ConsoleColumns() * 8 - 1;
  driver.state.minY = 0;
  driver.state.maxY = ConsoleRows() * 8 - 1;
  driver.state.x = ConsoleColumns() * 4;
  driver.state.y = ConsoleRows() * 4;
  // The buttons are the device's: a button held through the reset is still held.
  if (!driver.present) driver.state.buttons = 0;
  ++driver.state.resets;
}

void SetLimits(int& low, int& high, uint16_t a, uint16_t b) {
  low = std::min(a, b);
  high = std::max(a, b);
  ClampToLimits();
}

void TakeOneReport() {
  if (driver.reports.empty()) ConsolePollInput();
  if (driver.reports.empty()) return;
  const Report r = driver.reports.front();
  driver.reports.pop_front();
  driver.state.x = r.x;
  driver.state.y = r.y;
  driver.state.buttons = r.buttons;
  ClampToLimits();
  ConsoleNoteIdlePoll(true);
}

}  // namespace

void ResetPointerDriverState() {
  driver = Driver{};
}

void PointerDriverStart(bool devicePresent) {
  ResetPointerDriverState();
  driver.present = devicePresent;
  ResetDriver();
  driver.state.resets = 0;
}

bool PointerDevicePresent() {
  return driver.present;
}

void PointerDriverReport(int x, int y, uint8_t buttons) {
  if (!driver.present) return;
  driver.reports.push_back({x, y, static_cast<uint8_t>(buttons & 7)});
  ConsoleNoteInputTaken();
}

size_t PointerDriverPendingReports() {
  return driver.reports.size();
}

const PointerDriverState& PointerDriverView() {
  return driver.state;
}

void PointerDriverRequest(MouseRegisters& regs) {
  const int function = regs.ax;
  switch (function) {
    case 0:
      ResetDriver();
      // A driver answers the reset with FFFFh and its button count; 0 when nothing is there.
      regs.ax = driver.present ? 0xFFFF : 0;
      regs.bx = driver.present ? 3 : 0;
      break;
    case 1:
      driver.state.hidesOutstanding = std::max(0, driver.state.hidesOutstanding - 1);
      driver.state.visible = driver.state.hidesOutstanding == 0;
      break;
    case 2:
      ++driver.state.hidesOutstanding;
      driver.state.visible = false;
      break;
    case 3:
      TakeOneReport();
      regs.bx = driver.present ? driver.state.buttons : 0;
      regs.cx = static_cast<uint16_t>(driver.state.x);
      regs.dx = static_cast<uint16_t>(driver.state.y);
      break;
    case 4:
      driver.state.x = regs.cx;
      driver.state.y = regs.dx;
      ClampToLimits();
      break;
    case 7:
      SetLimits(driver.state.minX, driver.state.maxX, regs.cx, regs.dx);
      break;
    case 8:
      SetLimits(driver.state.minY, driver.state.maxY, regs.cx, regs.dx);
      break;
    case 9:
      driver.state.hotX = static_cast<int16_t>(regs.bx);
      driver.state.hotY = static_cast<int16_t>(regs.cx);
      if (regs.esdx) std::copy(regs.esdx, regs.esdx + 32, driver.state.shape);
      break;
    default:
      break;
  }
}
