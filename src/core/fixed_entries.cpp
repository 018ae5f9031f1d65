/*
 * Holds the constant table of whole-set operations and answers what a command-line form would run.
 * Each row pairs a key with a list of plan functions, which PlanFixedEntry calls in order with the
 * same files and sink. The checks on forms look keys up in that table, or read the run records
 * under the backup directory for an undo. They return text or values and leave printing to the
 * caller.
 */
#include "core/fixed_entries.h"

#include <cstdlib>

#include "core/history.h"
#include "core/inifile.h"
#include "core/names.h"
#include "core/places.h"
#include "core/plan.h"
#include "platform/files/dos_paths.h"

namespace {

// Returns true whatever the sink did; as S has this one operation, no later one depends on the
// answer.
bool PlanInstallAllOperation(PlanFiles& files, StepSink sink) {
  PlanInstallAll(files, sink);
  return true;
}

bool PlanRestoreAllOperation(PlanFiles& files, StepSink sink) {
  PlanRestoreAll(files, sink);
  return true;
}

// The first choice of the preparations' Inifiles: P for games, Q for ORBITA after P.
bool PlanGamesInifile(PlanFiles& files, StepSink sink) {
  return PlanInifile(files, 'P', 1, sink);
}

bool PlanOrbitaInifile(PlanFiles& files, StepSink sink) {
  return PlanInifile(files, 'Q', 1, sink);
}

constexpr OperationPlan kInstallAll[] = {PlanInstallAllOperation};
constexpr OperationPlan kForGames[] = {PlanGamesInifile};
// Order matters: P's Inifile is planned first, then Q's own, and a false from the first skips the
// second.
constexpr OperationPlan kForOrbita[] = {PlanGamesInifile, PlanOrbitaInifile};
constexpr OperationPlan kRestoreAll[] = {PlanRestoreAllOperation};

// --help lists the install and its undoing first, the preparations after them.
constexpr FixedEntry kFixedEntries[] = {
    {'S', "S - USE ALL TIMBREX", "install every collection patch over its installed namesake", 1,
     true, kInstallAll},
    {'P', "P - FOR GAMES", "prepare the patches for games", 3, true, kForGames},
    {'Q', "Q - FOR ORBITA 3.xx", "prepare the patches for ORBITA 3.xx", 4, true, kForOrbita},
    {'R', "R - RESTORE ORIGINALS", "put every backed-up patch back", 2, false, kRestoreAll},
};

}  // namespace

std::span<const FixedEntry> FixedEntries() {
  return kFixedEntries;
}

void PlanFixedEntry(const FixedEntry& entry, PlanFiles& files, StepSink sink) {
  for (const OperationPlan plan : entry.operations) {
    if (!plan(files, sink)) return;
  }
}

const FixedEntry* FindFixedEntry(char key) {
  for (const FixedEntry& entry : kFixedEntries) {
    // The pointer leads into the constant table, so it stays valid for the whole run.
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

namespace {

char FirstCharOf(const std::string& arg) {
  return UpperCaseChar(arg.empty() ? '\0' : arg[0]);
}

}  // namespace

std::optional<int> UndoRunOf(const std::vector<std::string>& form) {
  if (form.empty() || form[0] != "--undo") return std::nullopt;
  // atoi gives 0 for text that is no number, and FormRunsNothing takes 0 as no recorded run, so N
  // must be checked beforehand.
  if (form.size() > 1) return std::atoi(form[1].c_str());
  const std::vector<RunRecord> records =
      ReadRunRecords(HistoryFolderOf(ResolvePath(BackupDirectoryPath())));
  return records.empty() ? 0 : records.back().number;
}

std::string FormRunsNothing(const std::vector<std::string>& form) {
  // Undo forms go first, or "--undo" would be looked up as the key '-'. The condition tests for
  // presence, not value, so a run of 0 still enters.
  if (const std::optional<int> run = UndoRunOf(form)) {
    if (*run == 0) return "nothing to undo: no run is recorded";
    const std::vector<RunRecord> records =
        ReadRunRecords(HistoryFolderOf(ResolvePath(BackupDirectoryPath())));
    for (const RunRecord& record : records) {
      if (record.number == *run) return "";
    }
    return "run " + std::to_string(*run) +
           " is not in the history (tlmenu --history): nothing done";
  }
  if (form.size() == 1 && FindFixedEntry(FirstCharOf(form[0])) == nullptr) {
    return form[0] + " is not a form: nothing done";
  }
  if (form.size() == 2 && MenuKeyNumber(FirstCharOf(form[1])) == 0) {
    return form[1] + " is not a choice key (0-9, A-O): nothing done";
  }
  if (form.size() > 2) {
    std::string shown;
    for (const std::string& arg : form) shown += (shown.empty() ? "" : " ") + arg;
    return shown + " is not a form (one argument or two): nothing done";
  }
  return "";
}

std::string ChoiceChangesNothing(char menuKey, int choice) {
  // Choices count from 1: choice 1 reads MenuKeys[0], and 0 would read before its start.
  return std::string("choice ") + MenuKeys[choice - 1] + " of menu " + menuKey +
         " changes nothing: no line has a field for it";
}

bool FormReadsCollection(int arguments, char first) {
  if (arguments != 1) return true;
  const FixedEntry* entry = FindFixedEntry(first);
  // An unknown key counts as reading the collection; among the table's keys only R gives false.
  return entry == nullptr || entry->readsCollection;
}
