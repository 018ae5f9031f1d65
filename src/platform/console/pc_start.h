// The PC console brought up on a backend: the console model, the video BIOS answers and the
// pointer driver, each started afresh to describe the same screen.
#pragma once

#include <memory>

#include "platform/console/backend.h"

// A blank model of `rows` rows shown by `backend` (not null), the video BIOS answers of a
// terminal of that height (VideoBiosAnswersForTerminal) with the BIOS data area the model's own,
// and the pointer driver reset, with a device when the backend has one.
void StartPcConsole(std::unique_ptr<ConsoleBackend> backend, int rows = 25);
