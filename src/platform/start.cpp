#include <fcntl.h>
#include <unistd.h>

#include "platform/console/backend.h"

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
}  // namespace

void StartPlatformConsole() {
  GuardStandardDescriptors();
  // The console takes the rows the backend prefers, and with them the video BIOS answers and
  // the pointer driver that describe it.
  ConsoleBackend* backend = MakeDefaultConsoleBackend();
  ConsoleStart(backend, backend->PreferredRows());
}
