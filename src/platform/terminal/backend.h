// The console on a real terminal: raw input through the key decoder, the model drawn by frames
// that carry only what changed, the program's own screen on the terminal's alternate screen,
// pointer reports for the mouse driver, and the terminal given back sane at every end.
#pragma once

#include <memory>

#include "platform/console/backend.h"

// The backend on the terminal of standard input and output, or nullptr when that cannot be set
// up (neither is a terminal, or its settings cannot be read or changed).
std::unique_ptr<ConsoleBackend> MakeTerminalBackend();

// The model's rows for a terminal of `rows` lines, as the font a VGA would pick for that height:
// 50 from 50 lines, 28 from 28, otherwise 25.
int ModelRowsForTerminal(int rows);
