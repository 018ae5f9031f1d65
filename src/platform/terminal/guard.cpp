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

namespace {

// Everything a signal handler reads is a plain flag or was filled in before the handlers went in.
volatile sig_atomic_t gActive = 0;
volatile sig_atomic_t gRaw = 0;
volatile sig_atomic_t gAlternate = 0;
volatile sig_atomic_t gPointer = 0;
// What a stop took away, to be given back at the continue.
volatile sig_atomic_t gResumePending = 0;
volatile sig_atomic_t gResumeRaw = 0;
volatile sig_atomic_t gResumeAlternate = 0;
volatile sig_atomic_t gResumePointer = 0;
volatile sig_atomic_t gResized = 0;
volatile sig_atomic_t gRedraw = 0;

int gInput = -1;
int gOutput = -1;
int gWake[2] = {-1, -1};
termios gOriginal = {};
termios gRawModes = {};
bool gAtExitRegistered = false;
bool gClearAfterOwnScreen = false;
std::terminate_handler gPreviousTerminate = nullptr;

struct sigaction gPrevious[NSIG] = {};
bool gInstalled[NSIG] = {};

// A crash from a stack overflow needs a stack of its own for the handler.
alignas(16) char gAlternateStack[64 * 1024] = {};

constexpr int kTerminatingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

constexpr char kAlternateOn[] = "\x1b[?1049h";
constexpr char kAlternateOff[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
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
  TerminalWrite(gOutput, text, static_cast<long>(N - 1));
}

long MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

void Wake() {
  if (gWake[1] < 0) return;
  const char byte = 'w';
  const ssize_t ignored = write(gWake[1], &byte, 1);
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
    pollfd p = {gInput, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !(p.revents & POLLIN)) return;
    const ssize_t got = read(gInput, buffer, sizeof buffer);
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
  if (!gPointer) return;
  WriteLiteral(kPointerOff);
  DrainUntilStatusAnswer();
  gPointer = 0;
}

void RestoreModes(bool forStop) {
  // A process in the background may still give the terminal back.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTTOU);
  sigaddset(&block, SIGTTIN);
  sigprocmask(SIG_BLOCK, &block, &old);
  const bool pointer = gPointer;
  const bool alternate = gAlternate;
  const bool raw = gRaw;
  if (forStop && (pointer || alternate || raw)) {
    gResumePointer = pointer;
    gResumeAlternate = alternate;
    gResumeRaw = raw;
    gResumePending = 1;
  }
  PointerOff();
  if (alternate) {
    WriteLiteral(kAlternateOff);
    if (gClearAfterOwnScreen) WriteLiteral(kClearScreen);
    gAlternate = 0;
  }
  if (raw) {
    tcsetattr(gInput, pointer ? TCSAFLUSH : TCSADRAIN, &gOriginal);
    gRaw = 0;
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void ResumeModes() {
  if (!gResumePending || !gActive) return;
  if (tcgetpgrp(gInput) != getpgrp()) return;
  gResumePending = 0;
  if (gResumeRaw) {
    gRaw = 1;
    tcsetattr(gInput, TCSADRAIN, &gRawModes);
  }
  if (gResumeAlternate) {
    gAlternate = 1;
    WriteLiteral(kAlternateOn);
  }
  if (gResumePointer) {
    gPointer = 1;
    WriteLiteral(kPointerOn);
  }
  gResized = 1;
  gRedraw = 1;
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
  sigaction(sig, &gPrevious[sig], nullptr);
  Unblock(sig);
  raise(sig);
  errno = savedErrno;
}

void OnCrashSignal(int sig, siginfo_t* info, void*) {
  const int savedErrno = errno;
  RestoreModes(false);
  sigaction(sig, &gPrevious[sig], nullptr);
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
  gResized = 1;
  Wake();
  errno = savedErrno;
}

void Install(int sig, void (*handler)(int), int flags, bool keepIgnored) {
  struct sigaction previous {};
  if (sigaction(sig, nullptr, &previous) != 0) return;
  // A signal that was ignored when we started (nohup, a shell without job control) stays so.
  if (keepIgnored && previous.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigfillset(&action.sa_mask);
  action.sa_flags = flags;
  gPrevious[sig] = previous;
  if (sigaction(sig, &action, nullptr) == 0) gInstalled[sig] = true;
}

void InstallCrash(int sig) {
  struct sigaction previous {};
  if (sigaction(sig, nullptr, &previous) != 0) return;
  struct sigaction action {};
  action.sa_sigaction = OnCrashSignal;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  gPrevious[sig] = previous;
  if (sigaction(sig, &action, nullptr) == 0) gInstalled[sig] = true;
}

void OnTerminate() {
  RestoreModes(false);
  if (gPreviousTerminate != nullptr) gPreviousTerminate();
  std::abort();
}

void AtExit() {
  if (gActive) RestoreModes(false);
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
  if (gActive) TerminalGuardStop();
  int wake[2];
  if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  gWake[0] = wake[0];
  gWake[1] = wake[1];
  gInput = inputFd;
  gOutput = outputFd;
  gOriginal = original;
  gClearAfterOwnScreen = clearAfterOwnScreen;
  gRawModes = original;
  // Raw: every key reaches the program as it is typed, Ctrl+C and Ctrl+Z included, and nothing
  // is echoed. Output processing stays as the user had it, so that a line written by anyone
  // else still starts at the left.
  gRawModes.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  gRawModes.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  gRawModes.c_cflag &= ~(CSIZE | PARENB);
  gRawModes.c_cflag |= CS8;
  gRawModes.c_cc[VMIN] = 1;
  gRawModes.c_cc[VTIME] = 0;
  gRaw = 0;
  gAlternate = 0;
  gPointer = 0;
  gResumePending = 0;
  gResized = 0;
  gRedraw = 0;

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
  gPreviousTerminate = std::set_terminate(OnTerminate);
  if (!gAtExitRegistered) {
    gAtExitRegistered = true;
    std::atexit(AtExit);
  }
  gActive = 1;
  return true;
}

void TerminalGuardStop() {
  if (!gActive) return;
  RestoreModes(false);
  gActive = 0;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!gInstalled[sig]) continue;
    sigaction(sig, &gPrevious[sig], nullptr);
    gInstalled[sig] = false;
  }
  std::set_terminate(gPreviousTerminate);
  gPreviousTerminate = nullptr;
  gResumePending = 0;
  close(gWake[0]);
  close(gWake[1]);
  gWake[0] = gWake[1] = -1;
}

bool TerminalEnterRaw() {
  gRaw = 1;
  if (tcsetattr(gInput, TCSADRAIN, &gRawModes) != 0) {
    gRaw = 0;
    return false;
  }
  return true;
}

void TerminalEnterAlternateScreen() {
  if (gAlternate) return;
  gAlternate = 1;
  WriteLiteral(kAlternateOn);
}

void TerminalPointerReports(bool on) {
  if (!on) {
    PointerOff();
    return;
  }
  if (gPointer) return;
  gPointer = 1;
  WriteLiteral(kPointerOn);
}

void TerminalLeaveAlternateScreen() {
  PointerOff();
  if (!gAlternate) return;
  WriteLiteral(kAlternateOff);
  if (gClearAfterOwnScreen) WriteLiteral(kClearScreen);
  gAlternate = 0;
}

int TerminalWakeFd() {
  return gWake[0];
}

void TerminalDrainWake() {
  if (gWake[0] < 0) return;
  char buffer[64];
  while (read(gWake[0], buffer, sizeof buffer) > 0) {
  }
}

bool TerminalTakeResize() {
  if (!gResized) return false;
  gResized = 0;
  return true;
}

bool TerminalTakeRedraw() {
  if (!gRedraw) return false;
  gRedraw = 0;
  return true;
}

void TerminalResumeIfDue() {
  if (gResumePending) ResumeModes();
}

bool TerminalIsOurs() {
  return gActive && !gResumePending;
}
