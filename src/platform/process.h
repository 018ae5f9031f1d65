// The process services: environment, command line, exit steps, run-time error stops and the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The command line: the program's arguments joined by blanks and split again into runs of
// characters above 32, with no quoting, as DOS gave them. A missing argument is empty.
void SetProgramArguments(int argc, const char* const* argv);
int ArgCount();
std::string ArgString(int index);  // 1-based

// The name is upper-cased (a to z only) and compared exactly; the value is cut at 255 characters.
std::string EnvValue(std::string_view name);
// The same look-up with the value whole: the directory variables are paths, and a cut path would
// name another directory.
std::string EnvValueWhole(std::string_view name);
// Whether the variable is in the environment at all, even with an empty value.
bool EnvIsSet(std::string_view name);

// Lines for standard error, each written whole, its control bytes escaped (ControlsEscaped). While
// the terminal shows the program's own screen, a line written to it would scribble over the screen
// and be drawn away: the terminal holds them from when it is taken, and they come out, in their
// order, once it is given back.
void WriteErrorLine(std::string_view line);
void HoldErrorLines();
void ReleaseErrorLines();
// The held lines written out at once, from a signal handler that has just given the terminal
// back (async-signal-safe; the first 64 KiB of them).
void WriteHeldErrorLinesNow();

// Standard output, where the answers of the options and the log of a command-line run go. A
// write that fails is noted (the first failure's errno) and the rest goes nowhere; the work goes
// on, so that no patch is left half done, and its end tells it (StandardOutputError).
void WriteStandardOutput(std::string_view text);
void NoteStandardOutputError(int err);
// Flushes standard output, and gives the errno of the first write of it that failed since the
// start or the last forget (0: none).
int StandardOutputError();
void ForgetStandardOutputError();

// Exit steps run at every end, in the reverse order of their registration.
using ExitStep = void (*)();
void RegisterExitStep(ExitStep step);
void ForgetExitSteps();  // for tests that start the program more than once

// Thrown by Terminate after the exit steps have run. It is caught only where a run of the program
// ends and turns into a status: the program's entry (RunProgram), the look-only forms'
// RunReadOnlyForm, and the completion's answer, which a stop leaves empty. Nothing in between may
// catch it: a stop must end the whole run, not one step of it.
struct ProgramExit {
  int code;
};
[[noreturn]] void Terminate(int code);
// The end of a run that reached its last step: the exit steps as Terminate runs them, and no
// throw, whose unwinding through the statically linked runtime cost a run with nothing to do
// more than its lock.
void RunEndSteps();

// Fixed locations of the run-time error message, one per failing operation.
enum class ErrorSite : uint16_t {
  kOpenText = 0x0010,
  kReadText = 0x0018,
  kCloseText = 0x001C,
  kOpenFile = 0x0020,
  kCreateFile = 0x0028,
  kReadBlock = 0x0030,
  kWriteBlock = 0x0038,
  kFileSize = 0x0040,
  kCloseFile = 0x0048,
  kEraseFile = 0x0050,
  kMakeDirectory = 0x0058,
  kRenameFile = 0x0060,
  kLinkFile = 0x0068,
  kSyncFile = 0x0070,
  kLockDirectory = 0x0078,
  kResolvePath = 0x0080,
  kAllocate = 0x0090,
  kSetFileTime = 0x0098,
  kListDirectory = 0x00A0,
  kCheckDirectories = 0x00A8,
  kLookAtName = 0x00B0,
};
constexpr uint16_t kErrorSegment = 0x0F2A;

// A run-time error stop: the exit steps run (the terminal is given back), then
// "Runtime error NNN at SSSS:OOOO." goes to standard output and a line naming the operation, the
// path and the system's reason to standard error; the exit code is the number.
[[noreturn]] void RunTimeError(int number, ErrorSite site, std::string_view operation,
                               std::string_view path, int systemError);
// A run whose output another program reads (the shell completion's) stops without the message:
// only the exit code tells.
void SetSilentErrorStops(bool silent);
// The "Runtime error" line on standard error instead of standard output (--status --json).
void SetErrorStopsOnStandardError(bool onStandardError);

// The heap of the run. Tests can make the largest free block small.
size_t LargestFreeBlock();
void* AllocateBlock(size_t size);  // more than the largest free block: run-time error 203
void ReleaseBlock(void* block, size_t size);
void SetLargestFreeBlock(size_t bytes);  // tests

// A file that grows past the size limit of the process is then a write error (101), not a kill.
void IgnoreFileSizeSignal();

// Ending on a signal between two steps of the work. While they are caught, SIGINT and SIGTERM
// only note their number (the first one to come); the work looks at EndingSignal before each
// step it starts and ends early, so that nothing is left half done, and the program then ends by
// the same signal (EndBySignal), after its exit steps have given the terminal back. A signal
// ignored at start (nohup, a background job) stays ignored. The handlers do not restart a
// blocking call, so that a wait can look too.
void CatchEndingSignals();
// The handlers back as they were before CatchEndingSignals (what was noted is kept).
void StopCatchingEndingSignals();
// The signal noted since the run started, 0 when none.
int EndingSignal();
// Ends the process by `sig` with the signal's default action, so that a shell sees 128 + its
// number (and a parent, the signal).
[[noreturn]] void EndBySignal(int sig);
// Stops catching and forgets the signal noted (the start of a run).
void ResetEndingSignalState();

// The time of day, in seconds since the epoch (what a record of a run says it started and ended).
int64_t WallClockSeconds();
// Such a time in local time, as a person reads it: "2026-12-20 21:40:11".
std::string LocalTimeText(int64_t seconds);

// Arguments, exit steps, held error lines, the heap, silent stops and the ending signal back to
// their state at start (tests, start).
void ResetProcessState();
