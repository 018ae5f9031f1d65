// The patch-set operations that a user picks, each in its progress window.
#include "core/operations.h"

#include <optional>
#include <string>

#include "core/exit_status.h"
#include "core/inifile.h"
#include "core/names.h"
#include "core/patch_directories.h"
#include "core/places.h"
#include "core/plan.h"
#include "core/transfer.h"
#include "platform/console/console.h"
#include "platform/console/pc_codes.h"
#include "platform/files/dos_files.h"
#include "platform/files/dos_paths.h"
#include "platform/files/dos_search.h"
#include "platform/process.h"

namespace {

constexpr int kBoxColumn = 10;
constexpr int kBoxTopRow = 10;

constexpr int kInnerWidth = 38;

std::string BoxRow(int index) {
  if (index == 0) {
    return kTopLeft + std::string(6, kHorizontal) + kTitleLeft + " PROCESSING PATCH FILES " +
           kTitleRight + std::string(6, kHorizontal) + kTopRight;
  }
  if (index == 4) return kBottomLeft + std::string(kInnerWidth, kHorizontal) + kBottomRight;
  return kVertical + std::string(kInnerWidth, ' ') + kVertical;
}

// Each operation starts from what the directories hold now: the case-folded indexes of an
// earlier operation may be stale.
void StartOperation() {
  ForgetDirectoryIndexes();
  ShowProcessingBox();
}

// The window shows the old short message; standard error says where it looked and why.
void ShowInifileError(const PlanStep& missing) {
  const char key = missing.source.empty() ? '?' : missing.source[0];
  WriteErrorLine("tlmenu: " + MissingInifileReason(missing));
  MoveCursor(12, 12);
  SetForeground(kRed);
  SetBackground(kBlue);
  ConsoleWrite("ERROR: Inifile ");
  ConsoleWrite(key);
  ConsoleWrite("pats.ini not found !");
  WaitMilliseconds(2000);
  SetBackground(kBlack);
}

// Each step is planned under the lock and carried out at once, so it holds for the files as they
// are when it is done, and the next one is planned on what it did. A missing Inifile ends the run;
// it is shown after the lock is given back, so that its pause holds no other run up.
// `planned` counts the steps the plan handed over, the missing Inifile's included.
template <typename Planner>
std::optional<PlanStep> PlanAndCarryOut(Planner plan, int* planned = nullptr) {
  TransferRun transfers;
  // Under the lock: the links may have changed since start-up, while the menu was shown.
  StopOnDirectoryOverlap();
  PlanFiles files;
  StartPlan(files);
  files.stepsAreCarriedOut = true;
  std::optional<PlanStep> missing;
  plan(files, [&](const PlanStep& step) {
    if (planned != nullptr) ++*planned;
    if (step.kind == StepKind::kNoInifile) {
      missing = step;
      return false;
    }
    // A run ended by a signal starts no further patch; the one in hand was finished.
    if (EndingSignal() != 0) return false;
    CarryOut(step);
    return true;
  });
  return missing;
}

}  // namespace

void ShowProcessingBox() {
  SetForeground(kWhite);
  SetBackground(kBlue);
  for (int i = 0; i < 5; ++i) {
    MoveCursor(kBoxColumn, kBoxTopRow + i);
    ConsoleWrite(BoxRow(i));
  }
}

// A choice of 0 or below acts on no line, but the window is drawn and the whole file is read.
int ApplyInifile(char key, int16_t choice) {
  StartOperation();
  int planned = 0;
  const std::optional<PlanStep> missing = PlanAndCarryOut(
      [&](PlanFiles& files, StepSink sink) { PlanInifile(files, key, choice, sink); }, &planned);
  if (missing) {
    ShowInifileError(*missing);
    return planned;
  }
  SetBackground(kBlack);
  return planned;
}

void ConfirmPassedOverSince(int passedOverBefore) {
  const int count = PassedOverInRun() - passedOverBefore;
  if (count <= 0 || ConsoleWritesLines()) return;
  std::string text = std::to_string(count) + (count == 1 ? " patch" : " patches");
  text += " not changed: press a key";
  SetForeground(kWhite);
  SetBackground(kBlue);
  MoveCursor(kBoxColumn + 2, kBoxTopRow + 3);
  ConsoleWrite(text);
  if (ReadKeyCode() == 0) ReadKeyCode();
  SetBackground(kBlack);
}

// Only the collection directory itself is searched, not its subdirectories.
void InstallAllPatches() {
  StartOperation();
  PlanAndCarryOut(PlanInstallAll);
  SetBackground(kBlack);
}

// Each restore removes a backup that the plan's search found before any was removed.
void RestoreAllPatches() {
  StartOperation();
  PlanAndCarryOut(PlanRestoreAll);
  SetBackground(kBlack);
}

void PrepareForGames() {
  ApplyInifile('P', 1);
}

void PrepareForOrbita() {
  ApplyInifile('P', 1);
  ApplyInifile('Q', 1);
}
