#include "platform/terminal/guard.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/process.h"

namespace {

// Everything a signal handler reads is a plain flag or was filled in before the handlers went in.
struct GuardState {
  volatile sig_atomic_t active = 0;
  // The terminal's modes that are ours now.
  volatile sig_atomic_t raw = 0;
  volatile sig_atomic_t alternate = 0;
  volatile sig_atomic_t pointer = 0;
  // What a stop took away, to be given back at the continue.
  volatile sig_atomic_t resumePending = 0;
  volatile sig_atomic_t resumeRaw = 0;
  volatile sig_atomic_t resumeAlternate = 0;
  volatile sig_atomic_t resumePointer = 0;
  volatile sig_atomic_t resized = 0;
  volatile sig_atomic_t redraw = 0;

  int input = -1;
  int output = -1;
  int wake[2] = {-1, -1};
  termios original = {};
  termios rawModes = {};
  bool atExitRegistered = false;
  bool clearAfterOwnScreen = false;
  std::terminate_handler previousTerminate = nullptr;

  struct sigaction previous[NSIG] = {};
  bool installed[NSIG] = {};
};
GuardState guard;

// A crash from a stack overflow needs a stack of its own for the handler.
alignas(16) char gAlternateStack[64 * 1024] = {};

constexpr int kTerminatingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

constexpr char kAlternateOn[] = "\x1b[?1049h";
// The cursor goes below everything first: a terminal without an alternate screen (or with it
// switched off) keeps the program's screen standing, and the shell's prompt must come after it,
// not inside it. Where there is one, leaving it puts the cursor back where it was.
constexpr char kAlternateOff[] = "\x1b[0m\x1b[9999;1H\r\n\x1b[?7h\x1b[?25h\x1b[?1049l";
constexpr char kClearScreen[] = "\x1b[H\x1b[2J";
// Button-event tracking in the SGR form; 1000 first for terminals that know only that one.
constexpr char kPointerOn[] = "\x1b[?1000h\x1b[?1002h\x1b[?1006h";
// Followed by a status request: its answer comes after every report the terminal sent before
// it saw the request, so reading up to the answer drains them all.
constexpr char kPointerOff[] = "\x1b[?1006l\x1b[?1002l\x1b[?1000l\x1b[5n";
// Every terminal we know answers at once; the limit is for a slow remote link, where an answer
// that came after we gave up would be echoed into the shell.
constexpr int kDrainLimitMs = 500;

template <size_t N>
void WriteLiteral(const char (&text)[N]) {
  TerminalWrite(guard.output, text, static_cast<long>(N - 1));
}

long MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

void Wake() {
  if (guard.wake[1] < 0) return;
  const char byte = 'w';
  const ssize_t ignored = write(guard.wake[1], &byte, 1);
  (void)ignored;
}

// Reads and drops input until the answer to the status request ("ESC [ digits n") has come, or
// the time is up. Async-signal-safe.
void DrainUntilStatusAnswer() {
  const long deadline = MonotonicMs() + kDrainLimitMs;
  int state = 0;  // 0 nothing, 1 after ESC, 2 after ESC [ and digits
  char buffer[512];
  for (;;) {
    const long left = deadline - MonotonicMs();
    if (left <= 0) return;
    pollfd p = {guard.input, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !(p.revents & POLLIN)) return;
    const ssize_t got = read(guard.input, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    for (ssize_t i = 0; i < got; ++i) {
      const char c = buffer[i];
      if (c == '\x1b') {
        state = 1;
      } else if (state == 1) {
        state = c == '[' ? 2 : 0;
      } else if (state == 2) {
        if (c == 'n') return;
        if (c < '0' || c > '9') state = 0;
      }
    }
  }
}

void PointerOff() {
  if (!guard.pointer) return;
  WriteLiteral(kPointerOff);
  DrainUntilStatusAnswer();
  guard.pointer = 0;
}

// The alternate screen off; on a terminal without one, the program's screen cleared away.
void AlternateOff() {
  if (!guard.alternate) return;
  WriteLiteral(kAlternateOff);
  if (guard.clearAfterOwnScreen) WriteLiteral(kClearScreen);
  guard.alternate = 0;
}

void RestoreModes(bool forStop) {
  // A process in the background may still give the terminal back.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTTOU);
  sigaddset(&block, SIGTTIN);
  sigprocmask(SIG_BLOCK, &block, &old);
  const bool pointer = guard.pointer;
  const bool alternate = guard.alternate;
  const bool raw = guard.raw;
  if (forStop && (pointer || alternate || raw)) {
    guard.resumePointer = pointer;
    guard.resumeAlternate = alternate;
    guard.resumeRaw = raw;
    guard.resumePending = 1;
  }
  PointerOff();
  AlternateOff();
  if (raw) {
    tcsetattr(guard.input, pointer ? TCSAFLUSH : TCSADRAIN, &guard.original);
    guard.raw = 0;
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void ResumeModes() {
  if (!guard.resumePending || !guard.active) return;
  if (tcgetpgrp(guard.input) != getpgrp()) return;
  guard.resumePending = 0;
  if (guard.resumeRaw) {
    guard.raw = 1;
    tcsetattr(guard.input, TCSADRAIN, &guard.rawModes);
  }
  if (guard.resumeAlternate) {
    guard.alternate = 1;
    WriteLiteral(kAlternateOn);
  }
  if (guard.resumePointer) {
    guard.pointer = 1;
    WriteLiteral(kPointerOn);
  }
  guard.resized = 1;
  guard.redraw = 1;
  Wake();
}

void Unblock(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// SIGTERM, SIGHUP, SIGINT, SIGQUIT from outside: give the terminal back, then let the signal do
// what it would have done without us.
void OnTerminatingSignal(int sig) {
  const int savedErrno = errno;
  RestoreModes(false);
  // What standard error was to say once the terminal was given back.
  WriteHeldErrorLinesNow();
  sigaction(sig, &guard.previous[sig], nullptr);
  Unblock(sig);
  raise(sig);
  errno = savedErrno;
}

void OnCrashSignal(int sig, siginfo_t* info, void*) {
  const int savedErrno = errno;
  RestoreModes(false);
  sigaction(sig, &guard.previous[sig], nullptr);
  // A fault returns to the faulting instruction, which faults again into the previous action
  // (the default, or a sanitizer's report) with its true details.
  if (info != nullptr && info->si_code > 0 && sig != SIGABRT) {
    errno = savedErrno;
    return;
  }
  Unblock(sig);
  raise(sig);
  errno = savedErrno;
}

void OnStopSignal(int sig) {
  const int savedErrno = errno;
  RestoreModes(true);
  struct sigaction ours {};
  sigaction(sig, nullptr, &ours);
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(sig, &stop, nullptr);
  Unblock(sig);
  raise(sig);
  // Continued (or the stop was not possible: an orphaned process group is never stopped).
  sigaction(sig, &ours, nullptr);
  ResumeModes();
  errno = savedErrno;
}

void OnContinueSignal(int) {
  const int savedErrno = errno;
  ResumeModes();
  errno = savedErrno;
}

void OnResizeSignal(int) {
  const int savedErrno = errno;
  guard.resized = 1;
  Wake();
  errno = savedErrno;
}

// Puts `action` in place, every signal blocked while it runs, and keeps the previous one to give
// back.
void InstallAction(int sig, struct sigaction action, bool keepIgnored) {
  struct sigaction previous {};
  if (sigaction(sig, nullptr, &previous) != 0) return;
  // A signal that was ignored when we started (nohup, a shell without job control) stays so.
  if (keepIgnored && previous.sa_handler == SIG_IGN) return;
  sigfillset(&action.sa_mask);
  guard.previous[sig] = previous;
  if (sigaction(sig, &action, nullptr) == 0) guard.installed[sig] = true;
}

void Install(int sig, void (*handler)(int), int flags, bool keepIgnored) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  InstallAction(sig, action, keepIgnored);
}

void InstallCrash(int sig) {
  struct sigaction action {};
  action.sa_sigaction = OnCrashSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  InstallAction(sig, action, false);
}

void OnTerminate() {
  RestoreModes(false);
  if (guard.previousTerminate != nullptr) guard.previousTerminate();
  std::abort();
}

void AtExit() {
  if (guard.active) RestoreModes(false);
}

}  // namespace

bool TerminalWrite(int fd, const char* data, long size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, static_cast<size_t>(size));
    if (n > 0) {
      data += n;
      size -= n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p = {fd, POLLOUT, 0};
      if (poll(&p, 1, 1000) > 0) continue;
    }
    return false;
  }
  return true;
}

bool TerminalGuardStart(int inputFd, int outputFd, const termios& original,
                        bool clearAfterOwnScreen) {
  if (guard.active) TerminalGuardStop();
  int wake[2];
  if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  guard.wake[0] = wake[0];
  guard.wake[1] = wake[1];
  guard.input = inputFd;
  guard.output = outputFd;
  guard.original = original;
  guard.clearAfterOwnScreen = clearAfterOwnScreen;
  guard.rawModes = original;
  // Raw: every key reaches the program as it is typed, Ctrl+C and Ctrl+Z included, and nothing
  // is echoed. Output processing stays as the user had it, so that a line written by anyone
  // else still starts at the left.
  guard.rawModes.c_iflag &=
      ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  guard.rawModes.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  guard.rawModes.c_cflag &= ~(CSIZE | PARENB);
  guard.rawModes.c_cflag |= CS8;
  guard.rawModes.c_cc[VMIN] = 1;
  guard.rawModes.c_cc[VTIME] = 0;
  guard.raw = 0;
  guard.alternate = 0;
  guard.pointer = 0;
  guard.resumePending = 0;
  guard.resized = 0;
  guard.redraw = 0;

  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
    stack_t ours{};
    ours.ss_sp = gAlternateStack;
    ours.ss_size = sizeof gAlternateStack;
    sigaltstack(&ours, nullptr);
  }
  for (const int sig : kTerminatingSignals) Install(sig, OnTerminatingSignal, 0, true);
  for (const int sig : kCrashSignals) InstallCrash(sig);
  Install(SIGTSTP, OnStopSignal, SA_RESTART, true);
  Install(SIGCONT, OnContinueSignal, SA_RESTART, false);
  Install(SIGWINCH, OnResizeSignal, SA_RESTART, false);
  guard.previousTerminate = std::set_terminate(OnTerminate);
  if (!guard.atExitRegistered) {
    guard.atExitRegistered = true;
    std::atexit(AtExit);
  }
  guard.active = 1;
  return true;
}

void TerminalGuardStop() {
  if (!guard.active) return;
  RestoreModes(false);
  guard.active = 0;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!guard.installed[sig]) continue;
    sigaction(sig, &guard.previous[sig], nullptr);
    guard.installed[sig] = false;
  }
  std::set_terminate(guard.previousTerminate);
  guard.previousTerminate = nullptr;
  guard.resumePending = 0;
  close(guard.wake[0]);
  close(guard.wake[1]);
  guard.wake[0] = guard.wake[1] = -1;
}

bool TerminalEnterRaw() {
  guard.raw = 1;
  if (tcsetattr(guard.input, TCSADRAIN, &guard.rawModes) != 0) {
    guard.raw = 0;
    return false;
  }
  return true;
}

void TerminalSignalKeys(bool on) {
  if (on) {
    guard.rawModes.c_lflag |= ISIG;
  } else {
    guard.rawModes.c_lflag &= ~ISIG;
  }
  if (guard.raw) tcsetattr(guard.input, TCSADRAIN, &guard.rawModes);
}

uint8_t TerminalSuspendKey() {
  const cc_t key = guard.original.c_cc[VSUSP];
  return key == _POSIX_VDISABLE ? 0 : static_cast<uint8_t>(key);
}

void TerminalStopNow() {
  // Only when the stop handler is ours: a stop that was ignored at start (a shell without job
  // control) stays ignored.
  if (guard.active && guard.installed[SIGTSTP]) raise(SIGTSTP);
}

void TerminalEnterAlternateScreen() {
  if (guard.alternate) return;
  guard.alternate = 1;
  WriteLiteral(kAlternateOn);
}

void TerminalPointerReports(bool on) {
  if (!on) {
    PointerOff();
    return;
  }
  if (guard.pointer) return;
  guard.pointer = 1;
  WriteLiteral(kPointerOn);
}

void TerminalLeaveAlternateScreen() {
  PointerOff();
  AlternateOff();
}

int TerminalWakeFd() {
  return guard.wake[0];
}

void TerminalDrainWake() {
  if (guard.wake[0] < 0) return;
  char buffer[64];
  while (read(guard.wake[0], buffer, sizeof buffer) > 0) {
  }
}

bool TerminalTakeResize() {
  if (!guard.resized) return false;
  guard.resized = 0;
  return true;
}

bool TerminalTakeRedraw() {
  if (!guard.redraw) return false;
  guard.redraw = 0;
  return true;
}

void TerminalResumeIfDue() {
  if (guard.resumePending) ResumeModes();
}

bool TerminalIsOurs() {
  return guard.active && !guard.resumePending;
}
