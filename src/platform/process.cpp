// The process services over POSIX: command line, environment, exit steps, run-time error stops
// and the heap of the run.
#include "platform/process.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/text/cp437.h"

extern char** environ;

namespace {

// DOS kept a short name and a short value; the name limit still decides which variable is meant.
constexpr size_t kEnvNameLimit = 31;
constexpr size_t kShortStringLimit = 255;
// The screen copy of a 255 x 255 text geometry, twice over, fits with room to spare, as it did in
// conventional memory.
constexpr size_t kHeapAtStart = 640 * 1024;

// The run's arguments, its exit steps, the error lines held back, the heap left and whether error
// stops are silent.
struct ProcessState {
  std::vector<std::string> arguments;
  std::vector<ExitStep> exitSteps;
  bool errorLinesHeld = false;
  // What would not fit in the held bytes below, in its order after them.
  std::string heldOverflow;
  size_t freeBytes = kHeapAtStart;
  bool silentStops = false;
  // Where the "Runtime error" line goes: standard output, as on DOS, unless standard output is
  // kept for a document that other programs read.
  int stopLineFd = STDOUT_FILENO;
  int outputError = 0;  // the errno of the first failed write of standard output
};
ProcessState process;

// The held lines, in a fixed buffer that a signal handler may write out as it stands: its length
// grows only once a whole line is in place.
constexpr size_t kHeldBytes = 64 * 1024;
char heldBytes[kHeldBytes];
volatile sig_atomic_t heldLength = 0;

// write() until all is out, for a signal handler too.
void WriteRaw(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

char UpperCase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Each step leaves the list before it runs, so a step that itself stops the run cannot run twice
// and the steps after it still run, once, from that stop.
void RunExitSteps() {
  while (!process.exitSteps.empty()) {
    ExitStep step = process.exitSteps.back();
    process.exitSteps.pop_back();
    step();
  }
}

const char* FindEnv(std::string_view name) {
  std::string wanted(name.substr(0, kEnvNameLimit));
  for (char& c : wanted) c = UpperCase(c);
  if (environ == nullptr || wanted.find('=') != std::string::npos) return nullptr;
  // A name holds no '=', so an entry is the wanted one when it starts with the name and its '='.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const char* text = *entry;
    if ((wanted.empty() || text[0] == wanted[0]) &&
        std::strncmp(text, wanted.data(), wanted.size()) == 0 && text[wanted.size()] == '=') {
      return text + wanted.size() + 1;
    }
  }
  return nullptr;
}

void WriteAll(int fd, const std::string& text) {
  WriteRaw(fd, text.data(), text.size());
}

}  // namespace

void SetProgramArguments(int argc, const char* const* argv) {
  // DOS handed the program one command tail; the shell's quoting is undone by joining the words
  // again, and the tail is split on every character up to the blank.
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  process.arguments.clear();
  std::string current;
  for (char c : tail) {
    if (static_cast<unsigned char>(c) > 32) {
      current += c;
    } else if (!current.empty()) {
      process.arguments.push_back(current);
      current.clear();
    }
  }
  if (!current.empty()) process.arguments.push_back(current);
}

int ArgCount() {
  return static_cast<int>(process.arguments.size());
}

std::string ArgString(int index) {
  if (index < 1 || index > ArgCount()) return "";
  return process.arguments[index - 1];
}

std::string EnvValue(std::string_view name) {
  const char* value = FindEnv(name);
  if (value == nullptr) return "";
  return std::string(std::string_view(value).substr(0, kShortStringLimit));
}

std::string EnvValueWhole(std::string_view name) {
  const char* value = FindEnv(name);
  return value == nullptr ? std::string() : std::string(value);
}

void WriteStandardOutput(std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    NoteStandardOutputError(errno != 0 ? errno : EIO);
  }
}

void NoteStandardOutputError(int err) {
  if (process.outputError == 0) process.outputError = err;
}

// Once stdio has failed a write, its later calls may fail with another errno, or none: only the
// first one's is the reason.
int StandardOutputError() {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    NoteStandardOutputError(errno != 0 ? errno : EIO);
  }
  return process.outputError;
}

void ForgetStandardOutputError() {
  process.outputError = 0;
  std::clearerr(stdout);
}

bool EnvIsSet(std::string_view name) {
  return FindEnv(name) != nullptr;
}

// A line holds names from directories and Inifiles: a control byte in one (a line feed in a
// backup's name) is shown escaped, so that it stays one line and cannot drive the terminal.
void WriteErrorLine(std::string_view line) {
  std::string text = ControlsEscaped(line);
  text += '\n';
  if (process.errorLinesHeld) {
    const size_t used = static_cast<size_t>(heldLength);
    if (process.heldOverflow.empty() && used + text.size() <= kHeldBytes) {
      std::memcpy(heldBytes + used, text.data(), text.size());
      heldLength = static_cast<sig_atomic_t>(used + text.size());
    } else {
      process.heldOverflow += text;
    }
    return;
  }
  std::fflush(stderr);
  WriteAll(STDERR_FILENO, text);
}

void HoldErrorLines() {
  process.errorLinesHeld = true;
}

void ReleaseErrorLines() {
  process.errorLinesHeld = false;
  std::fflush(stderr);
  WriteHeldErrorLinesNow();
  std::string overflow;
  overflow.swap(process.heldOverflow);
  WriteAll(STDERR_FILENO, overflow);
}

void WriteHeldErrorLinesNow() {
  const size_t length = static_cast<size_t>(heldLength);
  heldLength = 0;
  WriteRaw(STDERR_FILENO, heldBytes, length);
}

void RegisterExitStep(ExitStep step) {
  process.exitSteps.push_back(step);
}

void ForgetExitSteps() {
  process.exitSteps.clear();
}

void RunEndSteps() {
  RunExitSteps();
  ReleaseErrorLines();
  std::fflush(stdout);
}

void Terminate(int code) {
  RunEndSteps();
  throw ProgramExit{code};
}

void RunTimeError(int number, ErrorSite site, std::string_view operation, std::string_view path,
                  int systemError) {
  RunExitSteps();
  ReleaseErrorLines();
  if (process.silentStops) throw ProgramExit{number};
  char message[64];
  std::snprintf(message, sizeof message, "Runtime error %03d at %04X:%04X.\n", number,
                static_cast<unsigned>(kErrorSegment), static_cast<unsigned>(site));
  // Whatever the console left in the stdio buffer goes out first, then the message itself straight
  // to the descriptor, so it is there even when the caller's buffers are never flushed.
  std::fflush(stdout);
  WriteAll(process.stopLineFd, message);
  std::string reason = "tlmenu: ";
  reason += operation;
  if (!path.empty()) {
    reason += ' ';
    reason += path;
  }
  if (systemError != 0) {
    reason += ": ";
    reason += std::strerror(systemError);
  }
  WriteErrorLine(reason);
  throw ProgramExit{number};
}

size_t LargestFreeBlock() {
  return process.freeBytes;
}

void* AllocateBlock(size_t size) {
  void* block = nullptr;
  if (size <= process.freeBytes) block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    RunTimeError(kDosHeapOverflow, ErrorSite::kAllocate, "allocate",
                 std::to_string(size) + " bytes", ENOMEM);
  }
  process.freeBytes -= size;
  return block;
}

void ReleaseBlock(void* block, size_t size) {
  if (block == nullptr) return;
  std::free(block);
  process.freeBytes += size;
}

void SetLargestFreeBlock(size_t bytes) {
  process.freeBytes = bytes;
}

void IgnoreFileSizeSignal() {
  std::signal(SIGXFSZ, SIG_IGN);
}

void SetSilentErrorStops(bool silent) {
  process.silentStops = silent;
}

void SetErrorStopsOnStandardError(bool onStandardError) {
  process.stopLineFd = onStandardError ? STDERR_FILENO : STDOUT_FILENO;
}

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM};

// Only the handler writes `noted`; the rest is filled in before the handlers go in.
struct EndingSignalState {
  volatile sig_atomic_t noted = 0;
  bool catching = false;
  struct sigaction previous[std::size(kEndingSignals)] = {};
};
EndingSignalState ending;

void NoteEndingSignal(int sig) {
  if (ending.noted == 0) ending.noted = sig;
}

}  // namespace

void CatchEndingSignals() {
  if (ending.catching) return;
  ending.catching = true;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    struct sigaction& previous = ending.previous[i];
    sigaction(kEndingSignals[i], nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = NoteEndingSignal;
    sigfillset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(kEndingSignals[i], &action, nullptr);
  }
}

void StopCatchingEndingSignals() {
  if (!ending.catching) return;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    sigaction(kEndingSignals[i], &ending.previous[i], nullptr);
  }
  ending.catching = false;
}

int EndingSignal() {
  return ending.noted;
}

void EndBySignal(int sig) {
  std::fflush(nullptr);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  // Only a signal whose default is to be ignored comes back here.
  _exit(128 + sig);
}

void ResetEndingSignalState() {
  StopCatchingEndingSignals();
  ending.noted = 0;
}

void ResetProcessState() {
  ResetEndingSignalState();
  process = ProcessState{};
  heldLength = 0;
}

int64_t WallClockSeconds() {
  return static_cast<int64_t>(std::time(nullptr));
}

std::string LocalTimeText(int64_t seconds) {
  const time_t when = static_cast<time_t>(seconds);
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return std::to_string(seconds);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}
