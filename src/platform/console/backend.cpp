#include "platform/console/backend.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/stream/backend.h"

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
