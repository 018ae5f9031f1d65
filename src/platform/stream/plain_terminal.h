// The stream's plain lines on a terminal that can show nothing else (TERM dumb or unset), with
// the keys read one at a time in raw mode as on any terminal, and the terminal given back sane at
// every end.
#pragma once

#include <memory>

#include "platform/console/backend.h"

// nullptr when the terminal of standard input cannot be set up. Standard output may be a pipe or
// a file: the lines go there as they are.
std::unique_ptr<ConsoleBackend> MakePlainTerminalBackend();
