// The patch-set operations that a user picks, each told to the progress view as it goes.
#include "core/operations.h"

#include <optional>
#include <string>

#include "core/exit_status.h"
#include "core/fixed_entries.h"
#include "core/history.h"
#include "core/inifile.h"
#include "core/names.h"
#include "core/places.h"
#include "core/plan.h"
#include "core/progress.h"
#include "core/transfer.h"
#include "platform/files/dos_files.h"
#include "platform/files/dos_paths.h"
#include "platform/files/dos_search.h"
#include "platform/process.h"

namespace {

// Each operation starts from what the directories hold now: the case-folded indexes of an
// earlier operation may be stale.
void StartOperation() {
  ForgetDirectoryIndexes();
  Progress().OperationBegan();
}

// One operation in its window, its missing Inifile shown once the lock is given back, so that its
// pause holds no other run up. Gives the number of steps its plan had.
int RunOperation(const StepPlanner& plan) {
  StartOperation();
  int planned = 0;
  const std::optional<PlanStep> missing = CarryOutPlan(plan, &planned);
  if (missing) {
    WriteErrorLine("tlmenu: " + MissingInifileReason(*missing));
    Progress().InifileMissing(missing->source.empty() ? '?' : missing->source[0]);
  }
  Progress().OperationEnded();
  return planned;
}

// The key that names a choice on the command line (choice 2 is "1").
std::string ChoiceKey(int16_t choice) {
  if (choice < 1 || choice > 25) return std::to_string(choice);
  const int index = choice - 1;
  return std::string(1, static_cast<char>(index < 10 ? '0' + index : 'A' + index - 10));
}

}  // namespace

// A choice of 0 or below acts on no line, but the window is drawn and the whole file is read.
int ApplyInifile(char key, int16_t choice) {
  StartHistoryForm(std::string(1, key) + " " + ChoiceKey(choice));
  return RunOperation(
      [&](PlanFiles& files, StepSink sink) { PlanInifile(files, key, choice, sink); });
}

// Install all searches only the collection directory itself, not its subdirectories; each restore
// of restore all removes a backup that the plan's search found before any was removed.
void RunFixedEntry(const FixedEntry& entry) {
  StartHistoryForm(std::string(1, entry.key));
  for (const OperationPlan plan : entry.operations) RunOperation(plan);
}

int UndoRuns(int run) {
  StartHistoryForm("undo " + std::to_string(run));
  return RunOperation([&](PlanFiles& files, StepSink sink) { PlanUndo(files, run, sink); });
}

void InstallAllPatches() {
  RunFixedEntry(*FindFixedEntry('S'));
}

void RestoreAllPatches() {
  RunFixedEntry(*FindFixedEntry('R'));
}

void PrepareForGames() {
  RunFixedEntry(*FindFixedEntry('P'));
}

void PrepareForOrbita() {
  RunFixedEntry(*FindFixedEntry('Q'));
}
