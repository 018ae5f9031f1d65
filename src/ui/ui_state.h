// The user-interface state shared by the main menu, the submenu and the interaction loop.
#pragma once

#include <cstdint>

// No row: what a mouse step's tracking starts from, so that the first row it meets counts as new.
constexpr int16_t kNoMouseRow = 1000;

// The DOS program kept these as zero-initialised globals; the start values here are the same,
// except currentRow, which the start of a run sets to 1 before the loop ever runs, and
// lastMouseRow, which every mouse step sets to kNoMouseRow before it is read.
struct UiState {
  int16_t currentRow = 1;  // the highlighted row of the main menu or of the open submenu
  int16_t selectedMenu = 0;
  int16_t choiceCount = 0;  // of the open submenu
  uint8_t lastKey = 0;
  bool exitFlag = false;
  int16_t lastMouseRow = kNoMouseRow;
  int16_t mouseRow = 0;
  int16_t mouseCol = 0;
  // Choices scrolled off above the window of a submenu taller than the screen; 0 otherwise.
  int16_t submenuScroll = 0;
  // A key ended the drag in progress while the button still counted as held (ui/drag.h).
  bool dragEndedByKey = false;
};
extern UiState uiState;

void ResetUiState();
