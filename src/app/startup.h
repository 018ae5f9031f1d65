// The program's entry: start-up, environment, command line and end.
#pragma once

#include <string>

// Called with the name of each start-up and end step as it begins (tests record the order).
using StartupTrace = void (*)(const char* step);
void SetStartupTrace(StartupTrace callback);

// Runs the whole program with the console already started; returns the exit code.
int RunProgram(int argc, const char* const* argv);
// main(): starts the platform on the real terminal or stream and runs the program.
int ProgramMain(int argc, const char* const* argv);
