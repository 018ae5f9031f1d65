// Patch file transfer: installing a collection patch over an installed one after the first backup,
// and putting a backup back.
//
// DOS moved the installed patch into the backup directory by a copy and an erase, then copied the
// collection patch over it in place. A full disk in the middle left a truncated backup that the
// next install kept as the original, and the original was gone. Here the results are the same
// (contents, stamps, when a backup is made and when it is gone) but nothing is ever lost, also
// when the power goes and the disk keeps some of the unflushed writes and not others, in any order.
// At every instant: the installed name holds the old bytes or the whole new ones; the original has
// a name on the disk (installed, or in backup/); a temporary (".tlmenu.<pid>.<name>", which the
// next run removes) never passes for a patch. Each step writes and flushes in this order, where
// "flush the names" is needed only on a file system that does not persist its name changes in
// the order they were made, and "flush the copy" only where the file system may persist a rename
// before the renamed file's data (flush_policy.h). Where names are not kept in order, a rename of
// a temporary into place is itself flushed before the next step (the renamed file and its
// directory), with the file it replaces held open meanwhile: FAT frees a replaced file's clusters
// at once but writes the entry that names the new file only when that file is next written back,
// and ext2 may write the freed inode before the directory block, so that the name would be left
// over nothing, or over the next file's bytes.
// - install with a first backup by link: link the installed patch into backup/, flush the names
//   of backup/; copy the collection patch to a temporary beside the installed one, flush the copy;
//   rename it over the installed name (flushed where names are not kept in order);
// - install with a first backup by copy (no hard links, as on FAT and exFAT; backup/ on another
//   file system; a symbolically linked patch): copy the installed patch to a temporary in
//   backup/, always flushed; where names are not kept in order, a mark of doubt beside it,
//   flushed; give it its final name only if no backup has taken it meanwhile; flush the names of
//   backup/ (and the renamed file); remove the mark, flushed; then the install as above;
// - install over an existing backup: the copy and the rename alone;
// - restore where names are kept in order: one rename from backup/ over the installed name;
// - restore elsewhere: a second name for the backup under a temporary in midi/; rename it over the
//   installed name, flush the names; only then remove the backup's name. A single rename there
//   could reach the disk as half of a move, with neither name left;
// - restore without a hard link (another file system, FAT, exFAT): a copy of the backup to a
//   temporary in midi/, flushed; renamed over the installed name, flush the names; the backup
//   removed, under a mark of doubt where names are not kept in order.
// The removal of a backup is not flushed where names are kept in order: should it be lost, the
// backup is still a whole copy of the restored patch, which is what a backup is.
// FAT and exFAT rename in several writes (fsck may find two names over one file's clusters and
// cut one to nothing, or the new name with no clusters yet, or the old one gone and the new one
// not there) and free an erased file's clusters before its name. There, after a power cut and
// fsck, an installed name holds the old bytes or the whole new ones, or is missing with its
// original in backup/ and a temporary beside it; the original is whole under its installed name
// or its backup name; and only a backup under a mark of doubt (".tlmenu.<pid>+<name>", standing
// only while its installed name holds the original) may hold torn bytes. The next run puts both
// right before it plans: the doubted backup erased, to be made again; the lost name put back.
#include "core/transfer.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/exit_status.h"
#include "core/history.h"
#include "core/names.h"
#include "core/patch_directories.h"
#include "core/places.h"
#include "core/plan.h"
#include "core/progress.h"
#include "platform/files/dos_files.h"
#include "platform/files/dos_paths.h"
#include "platform/files/dos_search.h"
#include "platform/files/safe_files.h"
#include "platform/process.h"

namespace {

// The directories of the current run, resolved once, and how many runs are open (an operation's
// own, or the one that a single call opens for itself; only the outermost locks).
struct RunState {
  int depth = 0;
  std::string installedDir;
  std::string backupDir;
};
RunState run;

// A patch passed over for a reason other than a missing file: the run counts it, standard error
// gets the whole reason with the Inifile line, and the view the short one.
void ReportPassedOver(const PlanStep& step) {
  NotePassedOver(step.place, RefusalReason(step));
  Progress().PassedOver(RefusalStatus(step));
}

// Whether a copy must reach the disk before its rename gives it the name `target` there.
bool CopyNeedsFlush(const std::string& target, bool replacing) {
  const FlushNeeds needs = FlushNeedsFor(DirectoryOf(target));
  return replacing ? needs.dataBeforeReplace : needs.dataBeforeNewName;
}

// A whole copy of the source in the temporary beside `target`, flushed when asked, the source
// closed again. The copy keeps the permission bits (and owner) of the file it is to replace; a
// file new under its name keeps those of its source. False (and the temporary gone) when the
// source changed while it was copied: a copy cut short must never take a real name.
bool WriteTemporaryCopy(const std::string& sourcePath, const std::string& target,
                        const FileFacts& replaced, bool flush, TemporaryFile& temp,
                        FileFacts* copied = nullptr) {
  BlockFile source;
  BlockFileCloser closeSource{source};
  FileStamp stamp;
  FileFacts sourceFacts;
  OpenForCopy(source, sourcePath, stamp, sourceFacts);
  const FileFacts& bits = replaced.exists ? replaced : sourceFacts;
  CreateTemporary(temp, target, bits.mode, bits.owner, bits.group);
  // A failure stops the run (101 for a full disk), and the temporary goes with it.
  if (!CopyFileData(source, sourceFacts, stamp, temp.file)) {
    DiscardTemporary(temp);
    return false;
  }
  StampCopy(temp.file, stamp);
  if (flush) SyncFile(temp.file);
  CloseFile(source);
  if (copied != nullptr) *copied = sourceFacts;
  return true;
}

// False when the source changed while it was copied: nothing is replaced.
bool CopyIntoPlace(const std::string& sourcePath, const std::string& target,
                   const FileFacts& replaced, bool flush, FileFacts* copied = nullptr) {
  TemporaryFile temp;
  if (!WriteTemporaryCopy(sourcePath, target, replaced, flush, temp, copied)) return false;
  ReplaceWithTemporary(temp, target, FlushNeedsFor(DirectoryOf(target)).names);
  return true;
}

// A backup file that was made meanwhile by another run counts as the backup. Anything else
// standing under the backup's name (a directory, a FIFO, a dangling link: the search passes those
// over) is no backup, and the installed patch must then stay as it is.
bool BackupTaken(const std::string& backup, const PlanStep& install) {
  if (IsBackupFile(LookAtNameOrStop(backup))) return true;
  ReportPassedOver(RefusalOf(install, Refusal::kBackupNameInUse, backup));
  return false;
}

// The backup under the installed patch's own spelling of its name. False when none could be made.
bool MakeBackup(const std::string& installed, const FileFacts& facts, const PlanStep& install) {
  const std::string backup = JoinPosixPath(run.backupDir, NameOf(installed));
  if (!facts.symbolicLink) {
    switch (LinkName(installed, backup)) {
      case NameChange::kDone:
        if (FlushNeedsFor(run.backupDir).names) SyncDirectory(run.backupDir);
        return true;
      case NameChange::kNameTaken:
        return BackupTaken(backup, install);
      case NameChange::kImpossible:
        break;
    }
  }
  // A copy by content, as a linked patch must be backed up by what it holds: flushed under a
  // temporary name, then given the final name only if no backup has taken it meanwhile, and that
  // name flushed too before the installed patch is replaced.
  TemporaryFile temp;
  // An installed patch that changes while it is backed up stops the run: what the backup would hold
  // is no original.
  if (!WriteTemporaryCopy(installed, backup, FileFacts{}, true, temp))
    StopOnChangedSource(installed);
  const bool durable = FlushNeedsFor(run.backupDir).names;
  // Where names are not kept in order, the rename may reach the disk as two names over the same
  // clusters, or the new one over none, and fsck then leaves the backup empty: a mark stands until
  // the name is on the disk, so that the next run takes no such backup for the original.
  BackupDoubt doubt;
  if (durable) DoubtBackup(doubt, backup);
  const NameChange placed = PlaceTemporaryAsNew(temp, backup, durable);
  ClearBackupDoubt(doubt);
  if (placed == NameChange::kNameTaken) return BackupTaken(backup, install);
  if (!durable) SyncDirectory(run.backupDir);
  return true;
}

// A second name for `from` under the temporary beside `to`, renamed over `to` and flushed. False
// when no hard link can be made; the temporary never outlives a failure.
bool LinkAsTemporary(const std::string& from, const std::string& to, const std::string& toDir) {
  TemporaryFile temp;
  const std::string tempPath = TemporaryPathFor(to);
  NameChange linked = LinkName(from, tempPath);
  if (linked == NameChange::kNameTaken) {
    // Left by an earlier process of the same id: ours by name.
    RemoveName(tempPath);
    linked = LinkName(from, tempPath);
  }
  if (linked != NameChange::kDone) return false;
  temp.path = tempPath;
  // No flush between the link and the rename: until the rename is flushed the backup's own name,
  // untouched, holds the original, whichever of the two the disk keeps. The replaced patch keeps
  // its blocks until then.
  const HeldFile replaced(to);
  if (RenameName(tempPath, to) != NameChange::kDone) return false;
  temp.path.clear();
  SyncDirectory(toDir);
  return true;
}

// Another run holds the backup directory: the wait is said, on standard error and to the view,
// and goes on.
void SayWaitingForLock(long holder) {
  const std::string pid = holder > 0 ? " (pid " + std::to_string(holder) + ")" : "";
  WriteErrorLine("tlmenu: waiting for another tlmenu run" + pid + " to finish");
  Progress().WaitingForLock(holder);
}

// A rename where one is possible and the file system keeps it whole; elsewhere the moved file
// takes its new name before it loses the old one, by a second name under a temporary or, without
// hard links, a flushed copy, and the source is erased only once the new name is on the disk. The
// paths are the plan's: the target already in the spelling it keeps.
void MoveIntoPlace(const std::string& from, const std::string& to) {
  if (from == to) return;
  // The file that moves is known from the search; the name it replaces is looked at now.
  const FileFacts fromFacts = KnownFacts(from);
  const FileFacts toFacts = LookAtNameOrStop(to);
  // Two names of one file: a rename between them would do nothing and keep both.
  if (SameFile(fromFacts, toFacts)) return RemoveName(from);
  // Replacing a read-only file stops the run, as creating it over the old one would.
  if (toFacts.exists) CheckFileAccess(to, FileAccess::kReadWrite);
  const std::string toDir = DirectoryOf(to);
  if (!FlushNeedsFor(toDir).names) {
    if (RenameName(from, to) == NameChange::kDone) return;
  } else if (LinkAsTemporary(from, to, toDir)) {
    RemoveName(from);
    return;
  }
  // The backup is erased only after a whole copy of it has its name: one that changed meanwhile
  // stops the run with both names as they were.
  if (!CopyIntoPlace(from, to, toFacts.exists ? toFacts : fromFacts, true))
    StopOnChangedSource(from);
  SyncDirectory(toDir);
  if (FlushNeedsFor(DirectoryOf(from)).names) {
    // FAT may write the freeing of an erased file's clusters before the removal of its entry, and
    // fsck then cuts the backup to nothing, where the next install would take it for the
    // original. A mark stands until the erase is on the disk; the restored patch is there already.
    BackupDoubt doubt;
    DoubtBackup(doubt, from);
    RemoveName(from);
    SyncDirectory(DirectoryOf(from));
    ClearBackupDoubt(doubt);
    return;
  }
  RemoveName(from);
}

// A backup under a mark of doubt may hold torn bytes, and its installed patch holds the original
// (the mark stands only before an install or after a restore): the backup is erased, so that the
// plan makes a new one. The erase is on the disk before the marks go.
void EraseBackupsInDoubt(const std::vector<std::string>& doubted) {
  for (const std::string& name : doubted) {
    const std::string backup = JoinPosixPath(run.backupDir, name);
    if (LookAtNameOrStop(JoinPosixPath(run.installedDir, name)).exists &&
        IsBackupFile(LookAtNameOrStop(backup)))
      RemoveName(backup);
  }
  SyncDirectory(run.backupDir);
}

// A run cut short by a power cut may leave a temporary beside an installed name that the disk
// lost: exFAT writes a rename's new entry and the removal of the entry it replaces apart, and may
// keep only the removal. No temporary is ever the only name of an original (a backup's name goes
// only once its restored copy is on the disk), so the original is then in backup/, and it is put
// back under its installed name, as it was before the interrupted step: the plan that follows
// sees the patch installed, where it would have passed it over as not installed and left the
// collection patch a temporary that the next run removes.
void PutBackLostInstalledNames(const std::vector<std::string>& interrupted) {
  for (const std::string& name : interrupted) {
    const std::string installed = JoinPosixPath(run.installedDir, name);
    const std::string backup = JoinPosixPath(run.backupDir, name);
    if (LookAtNameOrStop(installed).exists || !IsBackupFile(LookAtNameOrStop(backup))) continue;
    WriteErrorLine("tlmenu: " + installed +
                   " was lost in an interrupted run; its original is put back from " + backup);
    MoveIntoPlace(backup, installed);
  }
}

// The version under an installed name that a change is about to replace, kept in the history when
// nothing else holds it: not the original (the backup made from it now, or the same file as the
// backup), not a copy of a collection patch that a run put there and that is unchanged (the
// collection gives it again). It is kept by a second name, which costs no data; where no link can
// be made, or the patch is a symbolic link (kept by what it holds, as its backup would be), by a
// flushed copy, and a copy that fails stops the run before anything is replaced. The kept name is
// on the disk before the installed name can change: flushed where names are not kept in order.
HeldState KeepReplaced(const std::string& installed, const FileFacts& facts, bool isOriginal) {
  HeldState state;
  if (!facts.exists) return state;
  state.version = VersionOf(facts);
  if (isOriginal) {
    state.held = Held::kOriginal;
    return state;
  }
  if (const std::optional<HeldState> known = KnownState(installed, facts)) return *known;
  state.held = Held::kKept;
  state.kept = NewKeptPath(NameOf(installed));
  const std::string folder = RunFolder();
  const bool durable = FlushNeedsFor(folder).names;
  const NameChange linked =
      facts.symbolicLink ? NameChange::kImpossible : LinkName(installed, state.kept);
  if (linked == NameChange::kNameTaken)
    StopOnSystemError(EEXIST, ErrorSite::kLinkFile, "link", state.kept);
  if (linked == NameChange::kDone) {
    if (durable) SyncDirectory(folder);
  } else {
    // Written under its own name, which no record names until the copy is whole and flushed.
    BlockFile source;
    BlockFileCloser closeSource{source};
    FileStamp stamp;
    FileFacts sourceFacts;
    OpenForCopy(source, installed, stamp, sourceFacts);
    TemporaryFile copy;
    CreateUnderOwnName(copy, state.kept, sourceFacts.mode, sourceFacts.owner, sourceFacts.group);
    if (!CopyFileData(source, sourceFacts, stamp, copy.file)) StopOnChangedSource(installed);
    StampCopy(copy.file, stamp);
    SyncFile(copy.file);
    CloseFile(source);
    KeepUnderOwnName(copy);
    SyncDirectory(folder);
  }
  state.version = VersionOf(LookAtNameOrStop(state.kept));
  return state;
}

// What a copy of a collection patch under the installed name is, taken after its rename: the
// record that tells it from a version nothing else holds.
HeldState CollectionCopy(const std::string& installed, const std::string& source,
                         const FileFacts& copied) {
  HeldState state;
  state.held = Held::kCollection;
  state.version = VersionOf(LookAtNameOrStop(installed));
  state.source = source;
  state.sourceVersion = VersionOf(copied);
  return state;
}

}  // namespace

void BeginTransfers() {
  if (run.depth++ > 0) return;
  ForgetSafeFileFacts();
  run.installedDir = ResolvePath(InstalledDirectoryPath());
  run.backupDir = ResolvePath(BackupDirectoryPath());
  // Another run may have changed both directories while this one waited for the lock.
  if (LockDirectory(run.backupDir, SayWaitingForLock)) {
    ForgetDirectoryIndexes();
    const std::vector<std::string> interrupted = TemporaryTargets(run.installedDir);
    const std::vector<std::string> doubted = BackupsInDoubt(run.backupDir);
    if (!doubted.empty()) EraseBackupsInDoubt(doubted);
    RemoveStaleTemporaries(run.installedDir);
    RemoveStaleTemporaries(run.backupDir);
    if (!doubted.empty()) SyncDirectory(run.backupDir);
    PutBackLostInstalledNames(interrupted);
    OpenHistory(run.backupDir);
  }
}

void ResetTransferState() {
  run = {};
}

void EndTransfers() {
  if (run.depth == 0 || --run.depth > 0) return;
  CloseHistory();
  UnlockDirectory();
  ForgetSafeFileFacts();
}

void CarryOut(const PlanStep& step) {
  // A look on the sound card's side that failed stops the run where the plan met it.
  if (step.lookErrno != 0 && KindOf(step) != StepKind::kRefuse)
    StopOnSystemError(step.lookErrno, ErrorSite::kLookAtName, "look at", step.lookPath);
  if (step.checkAccess) {
    CheckFileAccess(step.sourcePath, FileAccess::kReadOnly);
    CheckFileAccess(step.installedPath, FileAccess::kReadWrite);
  }
  switch (KindOf(step)) {
    case StepKind::kInstall: {
      Progress().Copying(step.source, step.installed);
      const FileFacts facts = LookAtNameOrStop(step.installedPath);
      const bool backupFirst = std::get<InstallStep>(step.what).backupFirst;
      int line = 0;
      if (HistoryOn()) {
        const HeldState before = KeepReplaced(step.installedPath, facts, backupFirst);
        line = NoteChange(step.installedPath,
                          backupFirst ? BackupChange::kMade : BackupChange::kNone, before);
      }
      if (backupFirst && !MakeBackup(step.installedPath, facts, step)) {
        if (line != 0) NoteUnchanged(line);
        return;
      }
      // A collection patch that changed while it was copied is that patch's problem alone: it is
      // passed over, and the rest of the operation goes on.
      FileFacts copied;
      if (!CopyIntoPlace(step.sourcePath, step.installedPath, facts,
                         CopyNeedsFlush(step.installedPath, facts.exists), &copied)) {
        if (line != 0) NoteUnchanged(line);
        ReportPassedOver(RefusalOf(step, Refusal::kSourceChanged, step.sourcePath));
      } else if (line != 0) {
        NoteDone(line, CollectionCopy(step.installedPath, step.sourcePath, copied));
      }
      return;
    }
    case StepKind::kRestore: {
      Progress().Restoring(step.installed);
      const std::string& backupPath = std::get<RestoreStep>(step.what).backupPath;
      int line = 0;
      if (HistoryOn()) {
        // A read-only patch stops the restore before anything changes, the history included.
        const FileFacts facts = LookAtNameOrStop(step.installedPath);
        if (facts.exists) CheckFileAccess(step.installedPath, FileAccess::kReadWrite);
        const bool original = facts.exists && SameFile(facts, KnownFacts(backupPath));
        const HeldState before = KeepReplaced(step.installedPath, facts, original);
        line = NoteChange(step.installedPath, BackupChange::kConsumed, before);
      }
      MoveIntoPlace(backupPath, step.installedPath);
      if (line != 0) {
        HeldState after;
        after.held = Held::kOriginal;
        after.version = VersionOf(LookAtNameOrStop(step.installedPath));
        NoteDone(line, after);
      }
      return;
    }
    case StepKind::kRefuse:
      ReportPassedOver(step);
      return;
    case StepKind::kSkip:
    case StepKind::kNoInifile:
      return;
  }
}

std::optional<PlanStep> CarryOutPlan(const StepPlanner& plan, int* planned) {
  TransferRun transfers;
  // Under the lock: the links may have changed since start-up, while the menu was shown.
  StopOnDirectoryOverlap();
  PlanFiles files;
  StartPlan(files);
  files.stepsAreCarriedOut = true;
  std::optional<PlanStep> missing;
  plan(files, [&](const PlanStep& step) {
    if (planned != nullptr) ++*planned;
    if (KindOf(step) == StepKind::kNoInifile) {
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

void InstallPatch(std::string_view sourceName, std::string_view installedName) {
  CarryOutPlan([&](PlanFiles& files, StepSink sink) {
    sink(PlanInstall(files, sourceName, installedName));
  });
}

void RestorePatch(std::string_view name) {
  CarryOutPlan([&](PlanFiles& files, StepSink sink) { sink(PlanRestore(files, name)); });
}

void CopyFileKeepTime(const std::string& source, const std::string& target) {
  TransferRun transfers;
  const std::string to = ResolvePath(target);
  const FileFacts toFacts = LookAtNameOrStop(to);
  const std::string from = ResolvePath(source);
  if (!CopyIntoPlace(from, to, toFacts, CopyNeedsFlush(to, toFacts.exists)))
    StopOnChangedSource(from);
}
