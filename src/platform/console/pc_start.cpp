/*
 * Starts the model first, because the BIOS answers and the pointer driver's limits are taken from
 * its geometry.
 */
#include "platform/console/pc_start.h"

#include "platform/console/console.h"
#include "platform/console/pointer_driver.h"
#include "platform/console/video_bios.h"

void StartPcConsole(std::unique_ptr<ConsoleBackend> backend, int rows) {
  // Asked before the move below, which leaves this pointer null.
  const bool pointer = backend->HasPointer();
  ConsoleStart(std::move(backend), rows);
  ResetVideoBiosState();
  SetVideoBiosAnswers(VideoBiosAnswersForTerminal(ConsoleRows()));
  PointerDriverStart(pointer);
}
