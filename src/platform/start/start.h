// The platform's start for a real run: the one place that knows the concrete console backends and
// picks one.
#pragma once

#include <memory>

#include "platform/console/backend.h"

// The backend for this run: the terminal when standard input and output are both terminals (its
// plain-line form when TERM is dumb or unset), otherwise the stream backend.
std::unique_ptr<ConsoleBackend> PickConsoleBackend();

// Brings the PC console up for a real run on the backend PickConsoleBackend gives, with a blank
// model of the rows that backend prefers. A standard descriptor closed at start is opened on the
// null device first.
void StartPlatformConsole();
