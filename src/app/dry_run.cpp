// --dry-run FORM: the plan that FORM's own run would make, printed instead of carried out.
#include "app/dry_run.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "app/read_only.h"
#include "core/exit_status.h"
#include "core/fixed_entries.h"
#include "core/inifile.h"
#include "core/names.h"
#include "core/patch_directories.h"
#include "core/places.h"
#include "core/plan.h"
#include "platform/console/cp437.h"
#include "platform/files/dos_files.h"
#include "platform/files/dos_paths.h"
#include "platform/files/dos_search.h"
#include "platform/files/safe_files.h"
#include "platform/process.h"

namespace {

char FirstChar(const std::string& arg) {
  return UpperCaseChar(arg.empty() ? '\0' : arg[0]);
}

// A line names patches: a control byte in a name is shown escaped, so that a name cannot forge a
// line of the plan.
void PrintLine(const std::string& line) {
  WriteStandardOutput(ControlsEscaped(line) + "\n");
}

// Start-up makes the backup directory when the search finds nothing of its name; only that last
// level, so a missing midi directory stops the run (path not found, 3). Gives that stop's number.
int ForeseeBackupDirectory() {
  const std::string backup = BackupDirectoryPath();
  SearchRec rec;
  SearchFirst(backup, kAttrDirectory | kAttrArchive, rec);
  if (DosResult() == kDosFound) return 0;
  const std::string path = ResolvePath(backup);
  // What the search passes over (a dangling link, a FIFO) still holds the name.
  const std::string there = WhatStandsAt(path);
  if (!there.empty()) {
    const int error = DosErrorFromErrno(EEXIST);
    PrintLine("stop: backup directory " + path + " cannot be made: " + there +
              " stands there (error " + std::to_string(error) + ")");
    return error;
  }
  const std::string midi = ResolvePath(InstalledDirectoryPath());
  const FileFacts facts = LookAtName(midi);
  int error = facts.exists && facts.directory ? FileAccessError(midi, FileAccess::kReadWrite)
                                              : kDosPathNotFound;
  if (error != 0) {
    PrintLine("stop: backup directory " + path + " cannot be made (error " + std::to_string(error) +
              ")");
    return error;
  }
  PrintLine("make backup directory " + path);
  return 0;
}

// The steps of a form as its run would plan them, each handed to `sink`; a form that runs
// nothing plans nothing.
void PlanOfForm(const std::vector<std::string>& form, StepSink sink) {
  PlanFiles files;
  StartPlan(files, true);
  if (form.size() == 1) {
    if (const FixedEntry* entry = FindFixedEntry(FirstChar(form[0]))) entry->plan(files, sink);
  } else if (form.size() == 2) {
    const int choice = MenuKeyNumber(FirstChar(form[1]));
    if (choice > 0) PlanInifile(files, FirstChar(form[0]), static_cast<int16_t>(choice), sink);
  }
}

}  // namespace

// The lines end at the first stop that reading can foresee (a read-only patch, a missing midi
// directory), as the run would; errors that only writing meets (a full disk) cannot be foreseen.
int DryRunForm(const std::vector<std::string>& form) {
  const bool readsCollection =
      FormReadsCollection(static_cast<int>(form.size()), form.empty() ? '\0' : FirstChar(form[0]));
  return RunReadOnlyForm(
      [&] {
        if (const std::string overlap = DirectoryOverlap(); !overlap.empty()) {
          PrintLine("stop: " + overlap + " (error " + std::to_string(kDirectoryOverlapError) + ")");
          return kDirectoryOverlapError;
        }
        if (const int stop = ForeseeBackupDirectory()) return stop;
        // As the run tells it, after the start-up that the run still does.
        if (const std::string nothing = FormRunsNothing(form); !nothing.empty()) {
          WriteErrorLine("tlmenu: " + nothing);
          return kExitNormal;
        }
        bool problems = false;
        int stop = 0;
        int planned = 0;
        PlanOfForm(form, [&](const PlanStep& step) {
          ++planned;
          PrintLine(DescribeStep(step));
          // As the run tells it: a key's file may be there but out of reach.
          if (step.kind == StepKind::kNoInifile) {
            WriteErrorLine("tlmenu: " + MissingInifileReason(step));
          }
          stop = step.foreseenError;
          problems = problems || IsProblem(step);
          return stop == 0;
        });
        if (stop != 0) return stop;
        if (planned == 0 && form.size() == 2) {
          WriteErrorLine("tlmenu: " + ChoiceChangesNothing(FirstChar(form[0]),
                                                           MenuKeyNumber(FirstChar(form[1]))));
        }
        return problems ? kExitProblemsFound : kExitNormal;
      },
      readsCollection);
}
