#include "app/fresh_run.h"

#include "core/exit_status.h"
#include "core/history.h"
#include "core/inifile.h"
#include "core/transfer.h"
#include "display/screen_save.h"
#include "display/video.h"
#include "platform/files/dos_paths.h"
#include "platform/files/safe_files.h"
#include "platform/process.h"
#include "ui/ui_state.h"

namespace {

using Reset = void (*)();

// In the order the modules came up, top first, so that none is reset while one above it still
// holds on to it (the saved screen gives its block back to the heap).
constexpr Reset kRunModules[] = {
    ForgetExitSteps,        ResetScreenSaveState, ResetVideoState,        ResetUiState,
    ResetInifileState,      ResetExitStatusState, ResetTransferState,     ResetHistoryState,
    ForgetDirectoryIndexes, ForgetSafeFileFacts,  ResetEndingSignalState, ForgetStandardOutputError,
};

}  // namespace

void StartRunAfresh() {
  for (const Reset reset : kRunModules) reset();
}
