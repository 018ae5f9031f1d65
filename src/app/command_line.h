// The command line: the options that answer before start-up, and the forms that run one
// operation instead of the interactive menu.
#pragma once

#include <optional>

// When the first argument is one of the options (--help, --version, ...), answers it and gives
// the exit code. They answer before the environment is read or any file is touched, so they work
// without TIMBREX.
std::optional<int> AnswerOption(int argc, const char* const* argv);

// Runs the form of the program's arguments (as split at blanks): one argument names a fixed entry
// by its first character, two name a choice of a menu by their first characters. Any other
// command line does nothing.
void RunCommandLineForm();
// Whether the form reads the collection: every one but the fixed entries that need none (R, which
// puts backups back).
bool FormReadsCollection();
