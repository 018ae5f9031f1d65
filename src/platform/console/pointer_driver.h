// The pointing device as a resident mouse driver would present it: requests by function number
// in AX with arguments and answers in BX, CX, DX, and the table address in ES:DX for function 9.
// Positions are virtual pixels, 8 per text column and 8 per text row, so the cell (col, row)
// counted from 1 is at ((col - 1) * 8, (row - 1) * 8).
#pragma once

#include <cstddef>
#include <cstdint>

struct MouseRegisters {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  const uint16_t* esdx = nullptr;  // function 9: the 32-word shape table
};

// The one entry to the driver (functions 0, 1, 2, 3, 4, 7, 8, 9; others are ignored).
void PointerDriverRequest(MouseRegisters& regs);

// Starts the driver model afresh; `present` says whether a pointing device reports. Without one,
// every request returns normally and function 3 reports every button up.
void PointerDriverStart(bool present);
// The driver's state back to its initial values, with no device and no report pending.
void ResetPointerDriverState();
bool PointerDevicePresent();

// A backend reports what the device did: the position in virtual pixels and the buttons held
// after the event (bit 0 left, bit 1 right, bit 2 middle). Reports are handed out one per
// function-3 request, so a press and its release that arrive together are both seen.
void PointerDriverReport(int x, int y, uint8_t buttons);
size_t PointerDriverPendingReports();

// What the driver holds, for tests and for a backend that draws the pointer.
struct PointerDriverState {
  bool visible = false;      // functions 0 and 2 hide, 1 shows
  int hidesOutstanding = 1;  // 0 when visible; the reset leaves one hide outstanding
  int x = 0, y = 0;
  uint8_t buttons = 0;
  int minX = 0, maxX = 639, minY = 0, maxY = 199;
  int hotX = 0, hotY = 0;
  uint16_t shape[32] = {};
  int resets = 0;
};
const PointerDriverState& PointerDriverView();
