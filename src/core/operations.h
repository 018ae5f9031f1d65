// The patch-set operations that a user picks, each in its progress window.
#pragma once

#include <cstdint>

void ShowProcessingBox();
// Gives the number of steps its plan had (a missing Inifile is one): 0 when no line of the Inifile
// has the choice's field.
int ApplyInifile(char key, int16_t choice);
void InstallAllPatches();
void RestoreAllPatches();
void PrepareForGames();
void PrepareForOrbita();

// In the menu, after an operation has ended and its lock is let go: when it passed patches over
// (for any reason but a missing file), the progress window says how many and stays until a key
// is pressed, since the main menu is drawn over it at once. The stream console, whose lines stay
// where they are, does not wait. passedOverBefore: PassedOverInRun() before the operation.
void ConfirmPassedOverSince(int passedOverBefore);
