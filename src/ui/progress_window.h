// The progress window of the operations: a blue box of five rows at row 10, column 10, titled
// PROCESSING PATCH FILES, with one status line inside at row 12 that each patch overwrites.
#pragma once

#include "core/progress.h"

// The window as a view of the operations; a run shows its progress on it.
ProgressView& ProgressWindow();

// The window's frame alone, in white on blue.
void ShowProcessingBox();

// In the menu, after an operation has ended and its lock is let go: when it passed patches over
// (for any reason but a missing file), the progress window says how many and stays until a key
// is pressed, since the main menu is drawn over it at once. The stream console, whose lines stay
// where they are, does not wait. passedOverBefore: PassedOverInRun() before the operation.
void ConfirmPassedOverSince(int passedOverBefore);
