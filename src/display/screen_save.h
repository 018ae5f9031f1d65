// Saving the user's text screen, cursor and mode at start and putting them back at the end.
#pragma once

#include <cstdint>

bool SaveScreen();
bool RestoreScreen();
void ResetScreenSaveState();  // the start of a run
uint16_t SaveSize();
// B800h, or B000h when the screen was saved in the monochrome mode 7 (and before a save).
uint16_t TextVideoSegment();
