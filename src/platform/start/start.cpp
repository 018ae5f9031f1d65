#include "platform/start/start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/console/pc_start.h"
#include "platform/process.h"
#include "platform/stream/backend.h"
#include "platform/stream/plain_terminal.h"
#include "platform/terminal/backend.h"

namespace {

// A standard descriptor closed at start would be handed to the next file opened, and the console
// would then read keys from a patch or write its lines into one: each closed one is opened on
// the null device first.
void GuardStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

bool TerminalNamed() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

}  // namespace

std::unique_ptr<ConsoleBackend> PickConsoleBackend() {
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
    std::unique_ptr<ConsoleBackend> terminal =
        TerminalNamed() ? MakeTerminalBackend() : MakePlainTerminalBackend();
    if (terminal) return terminal;
  }
  // The menu's keys typed at a terminal are read as they are typed also when what it shows goes
  // to a pipe or a file (tlmenu | tee log): held until Enter, that Enter would choose a row.
  if (isatty(STDIN_FILENO) && ArgCount() == 0) {
    if (std::unique_ptr<ConsoleBackend> keys = MakePlainTerminalBackend()) return keys;
  }
  return std::make_unique<StreamBackend>(STDIN_FILENO, STDOUT_FILENO, StreamCharset::kFromLocale);
}

void StartPlatformConsole() {
  GuardStandardDescriptors();
  // The console takes the rows the backend prefers, and with them the video BIOS answers and
  // the pointer driver that describe it.
  std::unique_ptr<ConsoleBackend> backend = PickConsoleBackend();
  const int rows = backend->PreferredRows();
  StartPcConsole(std::move(backend), rows);
}
