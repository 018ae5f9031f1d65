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
void ResetUiState();
