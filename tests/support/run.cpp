/*
 * Runs the program by calling RunProgram in this process, or forks and executes a binary whose
 * standard streams are files in a temporary directory. The in-process runs change this process's
 * own environment, and it stays changed afterwards; RunCommand changes it in the child only.
 * RunBinary and RunOnDirs both end in RunCommand.
 */
#include "support/run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/startup.h"
#include "platform/console/headless.h"
#include "support/fixture.h"

namespace {
void SetOrUnset(const char* name, const std::string* value) {
  if (value == nullptr)
    unsetenv(name);
  else
    setenv(name, value->c_str(), 1);
}
}  // namespace

void SetPatchEnvironment(const std::string* timbrex, const std::string* wavehome) {
  SetOrUnset("TIMBREX", timbrex);
  SetOrUnset("WAVEHOME", wavehome);
}

int RunProgramWith(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"tlmenu"};
  for (const auto& arg : args) argv.push_back(arg.c_str());
  // argv ends in a null pointer that the count leaves out: two arguments give a count of 3 and
  // four entries.
  argv.push_back(nullptr);
  return RunProgram(static_cast<int>(args.size() + 1), argv.data());
}

int RunInProcess(const std::vector<std::string>& args, const std::string* timbrex,
                 const std::string* wavehome, int rows) {
  SetPatchEnvironment(timbrex, wavehome);
  HeadlessStart(rows);
  return RunProgramWith(args);
}

namespace {
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is tried again; end of file or another error ends the text
    // with what has been read so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}
}  // namespace

ProcessResult RunBinary(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env, const std::string& input) {
  std::vector<std::string> command{TLMENU_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  return RunCommand(command, env, input);
}

ProcessResult RunCommand(const std::vector<std::string>& command,
                         const std::map<std::string, std::string>& env, const std::string& input) {
  // With files as its streams, the child can write any amount while the parent just waits; a full
  // pipe would block it.
  TempDir io;
  const std::string inPath = io / "in", outPath = io / "out", errPath = io / "err";
  WriteFile(inPath, input);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(inPath.c_str(), O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (const auto& [name, value] : env) {
      if (value.empty())
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<char*> argv;
    for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the destructors and exit handlers copied from the
    // parent, so the temporary directory is still there for the parent to read and remove.
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ProcessResult result;
  result.exitCode = ExitCodeOf(status);
  int fd = open(outPath.c_str(), O_RDONLY);
  result.out = ReadAll(fd);
  close(fd);
  fd = open(errPath.c_str(), O_RDONLY);
  result.err = ReadAll(fd);
  close(fd);
  return result;
}

ProcessResult RunOnDirs(const PatchDirs& dirs, const std::vector<std::string>& args) {
  return RunBinary(args, {{"TIMBREX", dirs.collection}, {"WAVEHOME", dirs.sound}});
}
