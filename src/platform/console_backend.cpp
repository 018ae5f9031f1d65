#include "platform/console_backend.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/stream_backend.h"

// Until the terminal backend is part of the build, a terminal falls back to the stream. The
// fallback is weak so that the terminal backend's own definition takes its place; once the
// terminal backend's header is there the fallback goes, so that the reference from here pulls
// the terminal backend out of the library (a weak definition here would satisfy the linker and
// leave the terminal backend's object unlinked).
#if !__has_include("platform/terminal_backend.h")
__attribute__((weak)) ConsoleBackend* MakeTerminalBackend() {
  return nullptr;
}
#endif

void ConsoleBackend::Sleep(int milliseconds) {
  if (milliseconds <= 0) return;
  timespec rest{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

long ConsoleBackend::NowMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

namespace {

bool TerminalNamed() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

}  // namespace

ConsoleBackend* MakeDefaultConsoleBackend() {
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && TerminalNamed()) {
    if (ConsoleBackend* terminal = MakeTerminalBackend()) return terminal;
  }
  return new StreamBackend(STDIN_FILENO, STDOUT_FILENO, StreamCharset::kFromLocale);
}
