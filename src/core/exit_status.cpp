// The exit status of a run and the passed-over patches that decide it.
#include "core/exit_status.h"

#include "platform/process.h"

namespace {

struct ExitStatusState {
  int passedOverInRun = 0;
};
// The count lasts across calls until ResetExitStatusState clears it, so without that reset a later
// run would inherit earlier passed-over patches.
ExitStatusState state;

}  // namespace

void NotePassedOver(std::string_view place, std::string_view why) {
  ++state.passedOverInRun;
  std::string line = "tlmenu: ";
  // With no place the separator goes too, giving "tlmenu: WHY, passed over".
  if (!place.empty()) {
    line += place;
    line += ": ";
  }
  line += why;
  line += ", passed over";
  WriteErrorLine(line);
}

int PassedOverInRun() {
  return state.passedOverInRun;
}

void ResetExitStatusState() {
  state = {};
}

int RunExitStatus(int stopCode, int endingSignal, bool commandLine) {
  if (stopCode != kExitNormal) return stopCode;
  // SIGTERM, number 15, gives 128 + 15 = 143, even when patches were passed over.
  if (endingSignal != 0) return kExitSignalBase + endingSignal;
  // Outside a command-line run the count is ignored and the status stays 0.
  if (commandLine && state.passedOverInRun > 0) return kExitProblemsFound;
  return kExitNormal;
}
