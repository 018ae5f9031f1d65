#include "platform/console_backend.h"
#include "platform/pointer_driver.h"
#include "platform/video_bios.h"

void StartPlatformConsole() {
  ConsoleBackend* backend = MakeDefaultConsoleBackend();
  const int rows = backend->PreferredRows();
  // The terminal's height at start stands for the character height a VGA would report.
  SetVideoBiosAnswers(VideoBiosAnswersForTerminal(rows));
  PointerDriverStart(backend->HasPointer());
  ConsoleStart(backend, rows);
}
