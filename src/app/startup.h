// The program's entry: start-up, command line and end.
#pragma once

// Runs the whole program with the console already started; returns the exit code.
int RunProgram(int argc, const char* const* argv);
// main(): starts the platform on the real terminal or stream and runs the program.
int ProgramMain(int argc, const char* const* argv);
