// The console on a real terminal: raw input through the key decoder, the model drawn by frames
// that carry only what changed, the program's own screen on the terminal's alternate screen,
// pointer reports for the mouse driver, and the terminal given back sane at every end.
#pragma once

#include "platform/console/backend.h"

// MakeTerminalBackend (console_backend.h) is defined here: it takes the terminal of standard
// input and output, or returns nullptr when that cannot be set up (the stream backend is used).

// The model's rows for a terminal of `rows` lines, as the font a VGA would pick for that height:
// 50 from 50 lines, 28 from 28, otherwise 25.
int ModelRowsForTerminal(int rows);
