#include "display/screen_save.h"

#include <cstring>

#include "platform/console/backend.h"
#include "platform/console/console.h"
#include "platform/console/video_bios.h"
#include "platform/process.h"

namespace {

constexpr uint16_t kMonochromeSegment = 0xB000;
constexpr uint16_t kColourSegment = 0xB800;
constexpr uint8_t kMonochromeMode = 7;

struct ScreenSaveState {
  // The one heap block of the run. Held apart from the pointer so that a block of 0 bytes (a
  // geometry whose size wraps to 0 in 16 bits) still counts as taken.
  void* saveBuffer = nullptr;
  bool haveSaveBuffer = false;
  // On the PC the copy came from B000h only in mode 7, B800h otherwise. Our video memory is one
  // model whatever the mode, so the segment is kept for what it tells, not for addressing.
  uint16_t textVideoSegment = kMonochromeSegment;
  uint8_t savedColumn = 0;
  uint8_t savedRow = 0;
  uint16_t savedMode = 0;
  bool saveAttempted = false;
  uint16_t saveSize = 0;
  // Adapters older than the EGA leave the rows byte at 0 and may not keep the columns word; the
  // plain 80 x 25 screen is then what we assume.
  uint8_t saveColumns = 80;
  uint8_t saveRows = 25;
};
ScreenSaveState state;

}  // namespace

// A block still held goes back to the heap first.
void ResetScreenSaveState() {
  if (state.haveSaveBuffer) ReleaseBlock(state.saveBuffer, state.saveSize);
  state = {};
}

bool SaveScreen() {
  state.saveAttempted = true;
  state.savedColumn = static_cast<uint8_t>(CursorColumn());
  state.savedRow = static_cast<uint8_t>(CursorRow());
  state.savedMode = CurrentMode();

  const uint8_t columns = static_cast<uint8_t>(BiosColumnsWord() & 0xFF);
  if (columns != 0) state.saveColumns = columns;
  const uint8_t rowsMinusOne = BiosRowsMinusOne();
  if (rowsMinusOne != 0) state.saveRows = static_cast<uint8_t>(rowsMinusOne + 1);

  // Four bytes a cell, not two: the copy takes the visible page and as much again of the
  // memory after it. Kept in 16 bits as the old copy was, so that any size fits in the 64 KiB
  // of the video memory model.
  state.saveSize = static_cast<uint16_t>(state.saveColumns * state.saveRows * 4);
  if (state.saveSize >= LargestFreeBlock()) return false;

  state.saveBuffer = AllocateBlock(state.saveSize);
  state.haveSaveBuffer = true;
  if (BiosVideoMode() != kMonochromeMode) state.textVideoSegment = kColourSegment;

  // The old copy ran with interrupts off so that the driver's pointer was not drawn into it
  // half-way; here there is one thread and the model does not change under us.
  if (state.saveSize != 0) std::memcpy(state.saveBuffer, VideoMemory(), state.saveSize);

  // The terminal cannot give us the user's screen as bytes, so it keeps it itself: from here
  // on the program draws on a screen of its own.
  CurrentConsoleBackend().UserScreenSaved();
  return true;
}

bool RestoreScreen() {
  if (!state.saveAttempted) return false;

  // Setting the mode again also brings back the 8x8 font of a screen of more than 25 rows.
  SetTextMode(state.savedMode);
  // Without a copy the user gets the blank screen of their mode with the cursor at the top
  // left; their text and cursor position are lost, and the terminal never took its own screen.
  if (!state.haveSaveBuffer) return false;

  ClearScreen();
  if (state.saveSize != 0) std::memcpy(VideoMemory(), state.saveBuffer, state.saveSize);
  ReleaseBlock(state.saveBuffer, state.saveSize);
  state.saveBuffer = nullptr;
  state.haveSaveBuffer = false;
  MoveCursor(state.savedColumn, state.savedRow);

  CurrentConsoleBackend().UserScreenRestored();
  return true;
}

uint16_t SaveSize() {
  return state.saveSize;
}
uint16_t TextVideoSegment() {
  return state.textVideoSegment;
}
