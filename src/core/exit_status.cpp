// The exit status of a run and the passed-over patches that decide it.
#include "core/exit_status.h"

namespace {

struct ExitStatusState {
  int passedOverInRun = 0;
  int passedOverInOperation = 0;
};
ExitStatusState state;

}  // namespace

void NotePassedOver() {
  ++state.passedOverInRun;
  ++state.passedOverInOperation;
}

int PassedOverInRun() {
  return state.passedOverInRun;
}

int PassedOverInOperation() {
  return state.passedOverInOperation;
}

void StartOperationCount() {
  state.passedOverInOperation = 0;
}

void ResetExitStatus() {
  state = ExitStatusState{};
}

int RunExitStatus(int stopCode, int endingSignal, bool commandLine) {
  if (stopCode != kExitNormal) return stopCode;
  if (endingSignal != 0) return kExitSignalBase + endingSignal;
  if (commandLine && state.passedOverInRun > 0) return kExitProblemsFound;
  return kExitNormal;
}
