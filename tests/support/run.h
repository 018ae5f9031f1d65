// The program run either in this process on the headless console or as the real binary.
#pragma once

#include <map>
#include <string>
#include <vector>

// Sets TIMBREX and WAVEHOME for a run in this process (nullptr unsets).
void SetPatchEnvironment(const std::string* timbrex, const std::string* wavehome);
// Runs the program in this process on the console already started; returns the exit code.
int RunProgramWith(const std::vector<std::string>& args);
// Runs the program in this process on a fresh headless console of `rows` rows, with TIMBREX and
// WAVEHOME set as given (nullptr unsets). Returns the exit code.
int RunInProcess(const std::vector<std::string>& args, const std::string* timbrex,
                 const std::string* wavehome, int rows = 25);

struct ProcessResult {
  int exitCode = -1;  // the exit status, or 128 + signal
  std::string out, err;
};
// Runs the real binary with the given environment additions (an empty value unsets) and
// standard input text, stdout and stderr captured.
ProcessResult RunBinary(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env,
                        const std::string& input = "");
// The real binary with TIMBREX and WAVEHOME set to the directories of a test.
struct PatchDirs;
ProcessResult RunOnDirs(const PatchDirs& dirs, const std::vector<std::string>& args);
// The same for any program: command[0] is its path.
ProcessResult RunCommand(const std::vector<std::string>& command,
                         const std::map<std::string, std::string>& env,
                         const std::string& input = "");
