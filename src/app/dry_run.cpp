// --dry-run FORM: the plan that FORM's own run would make, printed instead of carried out.
#include "app/dry_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/json_documents.h"
#include "app/read_only.h"
#include "core/exit_status.h"
#include "core/fixed_entries.h"
#include "core/inifile.h"
#include "core/names.h"
#include "core/patch_directories.h"
#include "core/places.h"
#include "core/plan.h"
#include "platform/files/dos_files.h"
#include "platform/files/dos_paths.h"
#include "platform/files/dos_search.h"
#include "platform/files/safe_files.h"
#include "platform/process.h"
#include "platform/text/cp437.h"

namespace {

char FirstChar(const std::string& arg) {
  return UpperCaseChar(arg.empty() ? '\0' : arg[0]);
}

// A stop that start-up or the plan foresees: the run ends there with `error`.
void AddStop(ForeseenRun& run, const std::string& why, int error) {
  ForeseenStep stop;
  stop.kind = "stop";
  stop.reason = why;
  stop.error = error;
  stop.text = "stop: " + why + " (error " + std::to_string(error) + ")";
  run.steps.push_back(stop);
  run.stopped = true;
}

// Start-up makes the backup directory when the search finds nothing of its name; only that last
// level, so a missing midi directory stops the run (path not found, 3). Gives that stop's number.
int ForeseeBackupDirectory(ForeseenRun& run) {
  const std::string backup = BackupDirectoryPath();
  SearchRec rec;
  SearchFirst(backup, kAttrDirectory | kAttrArchive, rec);
  if (DosResult() == kDosFound) return 0;
  const std::string path = ResolvePath(backup);
  // What the search passes over (a dangling link, a FIFO) still holds the name.
  const std::string there = WhatStandsAt(path);
  if (!there.empty()) {
    const int error = DosErrorFromErrno(EEXIST);
    AddStop(run, "backup directory " + path + " cannot be made: " + there + " stands there", error);
    return error;
  }
  const std::string midi = ResolvePath(InstalledDirectoryPath());
  const FileFacts facts = LookAtName(midi);
  // A midi directory that could not be looked at is not known to be missing: the run's making of
  // the backup directory meets that error, with its number.
  if (facts.lookErrno != 0) {
    const int error = DosErrorFromErrno(facts.lookErrno);
    AddStop(run,
            "backup directory " + path + " cannot be made: cannot look at " + midi + ": " +
                std::strerror(facts.lookErrno),
            error);
    return error;
  }
  int error = facts.exists && facts.directory ? FileAccessError(midi, FileAccess::kReadWrite)
                                              : kDosPathNotFound;
  if (error != 0) {
    AddStop(run, "backup directory " + path + " cannot be made", error);
    return error;
  }
  ForeseenStep make;
  make.kind = "makeBackupDirectory";
  make.text = "make backup directory " + path;
  run.steps.push_back(make);
  return 0;
}

// The steps of a form as its run would plan them, each handed to `sink`; a form that runs
// nothing plans nothing.
void PlanOfForm(const std::vector<std::string>& form, StepSink sink) {
  PlanFiles files;
  StartPlan(files, true);
  if (const std::optional<int> run = UndoRunOf(form)) {
    PlanUndo(files, *run, sink);
  } else if (form.size() == 1) {
    if (const FixedEntry* entry = FindFixedEntry(FirstChar(form[0]))) {
      PlanFixedEntry(*entry, files, sink);
    }
  } else if (form.size() == 2) {
    const int choice = MenuKeyNumber(FirstChar(form[1]));
    if (choice > 0) PlanInifile(files, FirstChar(form[0]), static_cast<int16_t>(choice), sink);
  }
}

// What a skip's or a refusal's line says after the name it is about ("skip HONKY: no backup"):
// the texts are the planner's alone, and a script gets the same words as the line.
std::string ReasonInLine(const std::string& line, const PlanStep& step) {
  const RefusalStep* refused = std::get_if<RefusalStep>(&step.what);
  const std::string unsafeName = refused != nullptr ? refused->unsafeName : "";
  for (const std::string& name : {UpperCaseName(step.installed), unsafeName}) {
    for (const char* verb : {"skip ", "keep "}) {
      const std::string prefix = verb + name + ": ";
      if (line.starts_with(prefix)) return line.substr(prefix.size());
    }
  }
  return "";
}

ForeseenStep Foreseen(const PlanStep& step) {
  ForeseenStep line;
  line.patch = UpperCaseName(step.installed);
  line.place = step.place;
  line.text = DescribeStep(step);
  if (step.foreseenError != 0) {
    line.kind = "stop";
    line.patch = step.foreseenName;
    line.reason = step.foreseenWhy;
    line.error = step.foreseenError;
    if (KindOf(step) == StepKind::kInstall) line.source = step.source;
    return line;
  }
  switch (KindOf(step)) {
    case StepKind::kInstall:
      line.kind = "install";
      line.source = step.source;
      line.reason =
          std::get<InstallStep>(step.what).backupFirst ? "backup made first" : "backup exists";
      break;
    case StepKind::kRestore:
      line.kind = "restore";
      line.reason = "from backup";
      break;
    case StepKind::kUndo:
      line.kind = "undo";
      line.source = step.source;  // the run it undoes
      line.reason = line.text.substr(line.text.find(": ") + 2);
      break;
    case StepKind::kSkip:
      line.kind = "skip";
      line.source = step.source;  // none for a restore
      line.reason = ReasonInLine(line.text, step);
      break;
    case StepKind::kRefuse:
      line.kind = "refuse";
      line.source = step.source;  // none for a restore
      line.reason = ReasonInLine(line.text, step);
      break;
    case StepKind::kNoInifile:
      line.kind = "noInifile";
      line.patch.clear();
      line.source = step.source + "pats.ini";
      line.reason = std::get<NoInifileStep>(step.what).missingWhy;
      break;
  }
  return line;
}

void Count(ForeseenCounts& counts, const PlanStep& step) {
  if (step.foreseenError != 0) return;
  switch (KindOf(step)) {
    case StepKind::kInstall:
      ++counts.install;
      break;
    case StepKind::kRestore:
    case StepKind::kUndo:
      ++counts.restore;
      break;
    case StepKind::kRefuse:
      ++counts.passedOver;
      break;
    case StepKind::kSkip:
      if (std::get<SkipStep>(step.what).reason == SkipReason::kAlreadyInstalled) {
        ++counts.alreadyInPlace;
      } else if (std::get<SkipStep>(step.what).reason == SkipReason::kNotInstalled) {
        ++counts.notInstalled;
      } else {
        ++counts.nothingToPut;
      }
      break;
    case StepKind::kNoInifile:
      break;
  }
}

// The run's start-up, then the form's plan, as the run would meet them.
void Foresee(ForeseenRun& run) {
  const std::vector<std::string>& form = run.form;
  if (const std::string overlap = DirectoryOverlap(); !overlap.empty()) {
    AddStop(run, overlap, kDirectoryOverlapError);
    run.status = kDirectoryOverlapError;
    return;
  }
  if (const int stop = ForeseeBackupDirectory(run)) {
    run.status = stop;
    return;
  }
  run.nothing = FormRunsNothing(form);
  if (!run.nothing.empty()) return;
  run.planned = true;
  bool problems = false;
  int planned = 0;
  PlanOfForm(form, [&](const PlanStep& step) {
    ++planned;
    run.steps.push_back(Foreseen(step));
    Count(run.counts, step);
    // As the run tells it: a key's file may be there but out of reach.
    if (KindOf(step) == StepKind::kNoInifile) {
      WriteErrorLine("tlmenu: " + MissingInifileReason(step));
    }
    problems = problems || IsProblem(step);
    if (step.foreseenError != 0) {
      run.stopped = true;
      run.status = step.foreseenError;
    }
    return step.foreseenError == 0;
  });
  if (run.stopped) return;
  if (planned == 0 && form.size() == 2) {
    run.nothing = ChoiceChangesNothing(FirstChar(form[0]), MenuKeyNumber(FirstChar(form[1])));
  }
  run.status = problems ? kExitProblemsFound : kExitNormal;
}

// A line names patches: a control byte in a name is shown escaped, so that a name cannot forge a
// line of the plan.
void PrintLines(const ForeseenRun& run, bool verbose) {
  const bool installAll = run.form.size() == 1 && FirstChar(run.form[0]) == 'S';
  std::string text;
  for (const ForeseenStep& step : run.steps) {
    if (installAll && !verbose && step.kind == "skip" && step.reason == "not installed") continue;
    text += ControlsEscaped(step.text) + "\n";
  }
  // A run that stops ends at the stop: what it would have done after it is no summary of it.
  if (run.planned && !run.stopped) text += ForeseenSummaryLine(run) + "\n";
  WriteStandardOutput(text);
}

}  // namespace

// The lines end at the first stop that reading can foresee (a read-only patch, a missing midi
// directory), as the run would; errors that only writing meets (a full disk) cannot be foreseen.
// Under --json standard output holds only the document: every message goes to standard error.
int DryRunForm(const std::vector<std::string>& form, DryRunOptions options) {
  SetErrorStopsOnStandardError(options.json);
  const bool readsCollection =
      FormReadsCollection(static_cast<int>(form.size()), form.empty() ? '\0' : FirstChar(form[0]));
  return RunReadOnlyForm(
      [&] {
        ForeseenRun run;
        run.form = form;
        Foresee(run);
        // As the run tells it, after the start-up that the run still does.
        if (!run.nothing.empty()) WriteErrorLine("tlmenu: " + run.nothing);
        if (options.json) {
          WriteStandardOutput(PlanJson(run));
        } else {
          PrintLines(run, options.verbose);
        }
        return run.status;
      },
      readsCollection);
}
