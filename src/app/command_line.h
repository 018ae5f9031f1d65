// The command line: the options that answer before start-up, and the forms that run one
// operation instead of the interactive menu.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

// When the first argument is one of the options (--help, --version, ...), answers it and gives
// the exit code. They answer before the environment is read or any file is touched, so they work
// without TIMBREX.
std::optional<int> AnswerOption(int argc, const char* const* argv);

// The options as the shell completion offers them: each once, with what it does.
struct OfferedOption {
  std::string_view name;
  std::string_view label;
};
std::vector<OfferedOption> OfferedOptions();

// Runs the form of the program's arguments (as split at blanks): one argument names a fixed entry
// by its first character, two name a choice of a menu by their first characters. Any other
// command line does nothing, and standard error says so.
void RunCommandLineForm();
// Whether the form reads the collection: every one but the fixed entries that need none (R, which
// puts backups back).
bool FormReadsCollection();
