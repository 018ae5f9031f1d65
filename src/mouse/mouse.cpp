#include "mouse/mouse.h"

#include "display/video.h"
#include "platform/process.h"

// Sixteen screen-mask words, then sixteen pointer-mask words, one per pixel row from the top,
// bit 15 the leftmost pixel: a white arrow with a black outline pointing up and to the left,
// its tip at (1, 1) so that row 0 and column 0 stay transparent.
const uint16_t ArrowPointerShape[32] = {
    // screen mask
    0xFFFF, 0x8FFF, 0x8FFF, 0x87FF, 0x83FF, 0x81FF, 0x80FF, 0x807F,  //
    0x803F, 0x801F, 0x800F, 0x801F, 0x807F, 0x887F, 0xDC3F, 0xFC3F,  //
    // pointer mask
    0x0000, 0x0000, 0x2000, 0x3000, 0x3800, 0x3C00, 0x3E00, 0x3F00,  //
    0x3F80, 0x3FC0, 0x3FE0, 0x3E00, 0x3300, 0x2300, 0x0180, 0x0180};

namespace {

constexpr uint16_t kReset = 0;
constexpr uint16_t kShow = 1;
constexpr uint16_t kHide = 2;
constexpr uint16_t kStatus = 3;
constexpr uint16_t kSetPosition = 4;
constexpr uint16_t kHorizontalLimits = 7;
constexpr uint16_t kVerticalLimits = 8;
constexpr uint16_t kGraphicsShape = 9;

MouseRequestWatcher requestWatcher = nullptr;

// Text cells are 8 virtual pixels wide and 8 high, whatever the font.
constexpr uint16_t kPixelsPerCell = 8;

MouseRegisters Request(uint16_t function) {
  MouseRegisters regs;
  regs.ax = function;
  MouseDriverCall(regs);
  return regs;
}

}  // namespace

void MouseDriverCall(MouseRegisters& regs) {
  if (requestWatcher) requestWatcher(regs);
  PointerDriverRequest(regs);
}

void WatchMouseRequests(MouseRequestWatcher watcher) {
  requestWatcher = watcher;
}

void MouseInit() {
  MouseRegisters regs;
  regs.ax = kReset;
  regs.bx = 0;
  MouseDriverCall(regs);  // whether a driver answered is of no interest: every call is harmless

  // Unsigned 16-bit on purpose: before detection has run the sizes are 0 and the limits wrap to
  // 65535, as they did on the PC.
  const uint16_t width = static_cast<uint16_t>(kPixelsPerCell * ScreenCols());
  const uint16_t height = static_cast<uint16_t>(kPixelsPerCell * ScreenRows());
  SetPointerArea(0, 0, static_cast<uint16_t>(width - 1), static_cast<uint16_t>(height - 1));
  SetPointerPos(width / 2, height / 2);
}

void ShowPointer() {
  Request(kShow);
}
void HidePointer() {
  Request(kHide);
}

// Each reading is its own status request, so a caller that wants the buttons and both
// coordinates takes three samples, and a press reported between them is not lost.
uint16_t PointerX() {
  return Request(kStatus).cx;
}
uint16_t PointerY() {
  return Request(kStatus).dx;
}
bool ButtonUp(uint8_t mask) {
  return (mask & Request(kStatus).bx) == 0;
}

void SetPointerPos(uint16_t x, uint16_t y) {
  MouseRegisters regs;
  regs.ax = kSetPosition;
  regs.cx = x;
  regs.dx = y;
  MouseDriverCall(regs);
}

void SetPointerArea(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2) {
  // The driver wants the smaller limit in CX; callers may give the corners either way round.
  if (x1 > x2) {
    const uint16_t swap = x1;
    x1 = x2;
    x2 = swap;
  }
  if (y1 > y2) {
    const uint16_t swap = y1;
    y1 = y2;
    y2 = swap;
  }
  MouseRegisters horizontal;
  horizontal.ax = kHorizontalLimits;
  horizontal.cx = x1;
  horizontal.dx = x2;
  MouseDriverCall(horizontal);
  MouseRegisters vertical;
  vertical.ax = kVerticalLimits;
  vertical.cx = y1;
  vertical.dx = y2;
  MouseDriverCall(vertical);
}

void DefinePointerShape(uint8_t hotX, uint8_t hotY, const uint16_t* shape) {
  MouseRegisters regs;
  regs.ax = kGraphicsShape;
  regs.bx = hotX;
  regs.cx = hotY;
  regs.esdx = shape;
  MouseDriverCall(regs);
}

void MouseStartup() {
  MouseInit();
  DefinePointerShape(1, 1, ArrowPointerShape);
  RegisterExitStep(MouseExitHandler);
}

// On DOS this handler had to call the exit procedure it displaced so the rest of the chain ran.
// Our exit steps are a list run in reverse order of registration, so the steps registered
// before this one run after it without being called from here.
void MouseExitHandler() {
  // Leave whatever runs after us a reset driver: pointer hidden, confined to the screen as
  // detected at start, and centred.
  MouseInit();
}
