// The user-interface state shared by the main menu, the submenu and the interaction loop.
#pragma once

#include <cstdint>

extern int16_t CurrentRow;
extern int16_t SelectedMenu;
extern int16_t ChoiceCount;
extern uint8_t LastKey;
extern bool ExitFlag;
extern int16_t LastMouseRow;
extern int16_t MouseRow;
extern int16_t MouseCol;
// Choices scrolled off above the window of a submenu taller than the screen; 0 otherwise.
extern int16_t SubmenuScroll;
// A key ended the drag in progress while the button still counted as held (ui/drag.h).
extern bool DragEndedByKey;
void ResetUiState();
