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
// next run removes) never passes for a patch. The history's record (core/history.h) keeps the same
// rule for the versions it keeps: the line that names one is on the disk before the installed name
// that held it can change (FlushHistory, once a batch), also where names are kept in order, whose
// renames may reach the disk long before the record's appended lines: a kept version that no line
// names is a file that no undo finds.
//
// Each step is done whole before the next is planned, with the flushes its file system needs
// (flush_policy.h): a link into backup/ flushed before the rename that relies on it; a copy
// flushed before its rename; where names are not kept in order each rename flushed, with the file
// it replaces held open, and a restore as a second name under a temporary in midi/, renamed, the
// backup erased only once that is on the disk. Where the names are kept in order but a copy may
// reach its name before its data (XFS, ext4 in data=writeback; see Batching), the steps of a run
// are held and carried out in batches instead (at most kBatchPatches patches, kBatchBytes of
// copies), phase by phase, each phase flushed once for the whole batch; the phases also hold what
// a batch would do where names are not kept in order:
// - backups: each install's first backup, a hard link into backup/; without one (FAT, exFAT,
//   backup/ on another file system, a symbolically linked patch) a copy to a temporary in
//   backup/, all the copies flushed; where names are not kept in order a mark of doubt beside
//   each, flushed; each then given its name only if no backup has taken it meanwhile. One flush of
//   backup/ (FlushBackupPhase) where its names are not kept in order, or where copies took their
//   names; then the marks removed, flushed;
// - temporaries: in the plan's order, each patch's status line, then its copy to the temporary
//   beside the installed name, or a restore's first step: a second name for the backup under the
//   temporary in midi/ (without a hard link, a copy there). The copies' data flushed where the
//   file system may write a rename before the renamed file's data (a restore's copy always),
//   and the second names where names are not kept in order;
// - renames: every temporary over its installed name, then one flush of midi/ where names are not
//   kept in order. Until then the files they replace are held open: FAT frees a replaced file's
//   clusters at once but writes the entry that names the new file only when that file is next
//   written back, and ext2 may write the freed inode before the directory block, so that the name
//   would be left over nothing, or over the next file's bytes;
// - removals: the backups of the restores (one copied back under a mark of doubt), then one flush
//   of backup/, and the marks removed. A single rename from backup/ could reach such a disk as
//   half of a move, with neither name left.
// On ext2 and ext4 without a journal the batches make their temporaries (and the restores' second
// names) in the runs' working folder in backup/ (WorkFolderIn), never beside the installed names:
// a directory that grows may split a block of its index, and a power cut that tears the split
// makes e2fsck clear the names that moved, which in midi/ are installed patches, some of them
// never backed up. So midi/ sees only renames over the names it has, and gains none; the folder
// is kept from run to run, so that backup/ gains its entry once. Beside each temporary a mark says
// that its installed name is about to be replaced, and every flush is of the whole file system,
// twice (syncfs writes the inodes and directories after its own flush of the disk; fsync may leave
// a new file's inode unwritten, and the rename would then name nothing). A rename from the working
// folder into midi/ may reach the disk as its new entry alone (two names: e2fsck counts them, the
// next run empties the working folder), as the old entry's removal alone (the copy in lost+found,
// the installed name still the old file), or as the replaced file freed while midi/ still names
// it (e2fsck clears the name, the original being in backup/): the mark then tells the next run to
// put the original back. A folder that grows there may also lose, at a cut that tears its index,
// names it held long before: so every backup has a second name in backup/spare/, and the two
// folders never gain names between the same two flushes. A batch's backups are linked into
// backup/, flushed; then their spare names, flushed; then the copies and renames. A restore's
// backups are removed after its renames are flushed, flushed; then their spare names, flushed. A
// torn growth of one folder so leaves every original its name in the other, and the next run
// names a lost backup again from its spare name (PutRightSpareNames). backup/spare/ is made
// before the run first grows backup/, and backups made without spare names get them then, in a
// window of their own. A cut while backup/ outgrows the map of blocks that its inode holds can
// still cost the whole folder, spare/ with it: e2fsck clears a folder whose map points to a block
// the disk never got. Where names are kept in order a restore is one rename from backup/, in
// its turn. The planner
// plans each patch on the files as the steps before it left them: a batch is carried out before a
// patch whose name it holds is planned, and before a step that would stop the run, which so stops
// where it did one by one. FAT and exFAT rename in several writes (fsck may find two names over one
// file's clusters and cut one to nothing, or the new name with no clusters yet, or the old one gone
// and the new one not there) and free an erased file's clusters before its name. exFAT rewrites a
// renamed file's entries in place and removes those of the file it replaces apart, so that a cut
// could keep two files of one name: there an installed name is removed first, under a mark of
// doubt beside its temporary, the mark flushed and then the removal, and the copy then renamed to
// the freed name, whose entries it takes (so a kill between the two leaves the name missing under
// its mark until the next run). exFAT also gives a folder its chain of clusters late, when it
// grows into a cluster that is not the next, in writes that a cut may keep apart, and fsck then
// cuts the folder short: backup/ and the history folder are given theirs while they hold nothing
// (folder_chain.h), before their first backup or run's folder; midi/, which tlmenu does not make
// and which holds patches already, gains no name at all, the temporaries and marks being made in
// the working folder in backup/, as without a journal. There, after a power cut and fsck, an
// installed name holds the old bytes or the whole new ones, or is missing with its original in
// backup/ and a temporary or a mark of doubt in the working folder (or beside it); the original
// is whole under its installed name or its backup name; and only a backup under a mark of doubt
// (".tlmenu.<pid>+<name>" in backup/, standing only while its installed name holds the original)
// may hold torn bytes. The next run puts both right before it plans: the doubted backup erased, to
// be made again; the lost name put back.
#include "core/transfer.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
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
#include "platform/files/folder_chain.h"
#include "platform/files/plain_files.h"
#include "platform/files/safe_files.h"
#include "platform/process.h"

namespace {

// The directories of the current run, resolved once, and how many runs are open (an operation's
// own, or the one that a single call opens for itself; only the outermost locks).
//
// Where a file system needs flushes, the steps are held and carried out a batch at a time, so that
// a flush serves the whole batch. A batch holds at most kBatchPatches patches and kBatchBytes of
// copies: its temporaries stay few (each is open until the batch is flushed) and the space they
// take before they replace anything stays small.
constexpr size_t kBatchPatches = 64;
constexpr uint64_t kBatchBytes = uint64_t{64} << 20;
// What tests lower to see several batches in a small fixture (0: kBatchPatches).
size_t batchPatchesForTest = 0;

struct RunState {
  int depth = 0;
  std::string installedDir;
  std::string backupDir;
  bool batchingDecided = false;
  bool batching = false;
  bool locked = false;  // the backup directory's lock was taken at the start
  std::string workDir;  // where temporaries for midi/ are made; empty: beside the installed names
  bool workMade = false;
  bool sparesReady = false;  // every backup has its spare name (MakeSureOfSpareNames)
  // backup/spare/ is there: a backup that goes takes its spare name along. Its names, listed at
  // the start and kept up with the run's own changes, so that no patch needs a look of its own.
  bool spareFolder = false;
  std::set<std::string> spareNames;
  std::vector<PlanStep> held;
  std::set<std::string> heldNames;  // BatchKey of each held patch
  uint64_t heldBytes = 0;
};
RunState run;

// The names changed in `dir` on the disk: its fsync, or where an fsync may not reach the disk
// (ext4 without a journal) a flush of the whole file system, the directory with it.
void FlushNames(const std::string& dir) {
  if (FlushNeedsFor(dir).wholeFileSystem) return SyncFileSystem(dir);
  SyncDirectory(dir);
}

bool Batching();

// Where a run makes the temporaries that replace installed names: the working folder in backup/,
// or beside the installed names (empty). It is made by the first run that needs it and kept, so
// that backup/ gains its entry once: a growth that a power cut could tear, and so flushed at once,
// before anything is made in it, in a window of its own (that first run is most often the first
// install, when backup/ holds only the backups that the run has just made).
void MakeSureOfSpareNames();
const std::string& WorkDir() {
  if (!run.workDir.empty() && !run.workMade) {
    MakeSureOfSpareNames();
    if (MakeWorkFolder(run.workDir)) FlushNames(run.backupDir);
    // The start-up emptied it, and it holds the marks that tell the next run which names to put
    // back: where a folder's late chain could cost its names, it is given its chain now, before it
    // holds one (folder_chain.h).
    if (FolderMayLackChain(run.workDir)) GiveFolderItsChain(run.workDir);
    run.workMade = true;
  }
  return run.workDir;
}

// Where the temporary that is to take the name `target` is made: in the working folder where the
// file system wants one and `target` is an installed patch's name, else beside it (empty).
std::string TemporaryFolderFor(const std::string& target) {
  if (DirectoryOf(target) != run.installedDir) return {};
  Batching();
  return WorkDir();
}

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
                        FileFacts* copied = nullptr, const std::string& folder = {}) {
  BlockFile source;
  BlockFileCloser closeSource{source};
  FileStamp stamp;
  FileFacts sourceFacts;
  OpenForCopy(source, sourcePath, stamp, sourceFacts);
  const FileFacts& bits = replaced.exists ? replaced : sourceFacts;
  CreateTemporary(temp, target, bits.mode, bits.owner, bits.group, folder);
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
  if (!WriteTemporaryCopy(sourcePath, target, replaced, flush, temp, copied,
                          TemporaryFolderFor(target)))
    return false;
  ReplaceWithTemporary(temp, target, FlushNeedsFor(DirectoryOf(target)).names);
  return true;
}

// A backup file that was made meanwhile by another run counts as the backup. Anything else
// standing under the backup's name (a directory, a FIFO, a dangling link: the search passes those
// over) is no backup, and the installed patch must then stay as it is.
std::optional<PlanStep> BackupNameRefusal(const std::string& backup, const PlanStep& install) {
  if (IsBackupFile(LookAtNameOrStop(backup))) return std::nullopt;
  return RefusalOf(install, Refusal::kBackupNameInUse, backup);
}
// How a first backup went: made by this run, made meanwhile by another (the installed patch is then
// not the original), or none (something else holds its name, and the patch must stay as it is).
enum class BackupMade { kMade, kMeanwhile, kNone };
BackupMade BackupTaken(const std::string& backup, const PlanStep& install) {
  const std::optional<PlanStep> refused = BackupNameRefusal(backup, install);
  if (refused) ReportPassedOver(*refused);
  return refused ? BackupMade::kNone : BackupMade::kMeanwhile;
}

// Without a journal a folder that grows may split a block of its index, and a power cut that tears
// the split makes e2fsck clear any of its names, the old ones too: a batch that links its backups
// into backup/ could so take the names of originals backed up long before, whose installed names
// hold collection patches. There every backup has a second name in backup/spare/, and the two
// folders never grow between the same two flushes, so that a torn growth of one leaves the other.
std::string SpareDir() {
  return JoinPosixPath(run.backupDir, "spare");
}
bool SpareNamesKept() {
  return Batching() && !run.workDir.empty();
}
std::string SparePathFor(const std::string& backup) {
  return JoinPosixPath(SpareDir(), NameOf(backup));
}

// A backup's second name, made where none stands: a name there for another file stops the run
// (the run's start-up puts every spare name right before anything is planned). Where no hard link
// can be made the backup stays with its one name, as before spare names.
bool LinkSpareName(const std::string& backup) {
  const std::string spare = SparePathFor(backup);
  const NameChange result = LinkName(backup, spare);
  if (result == NameChange::kDone) {
    run.spareNames.insert(NameOf(backup));
    return true;
  }
  if (result == NameChange::kImpossible) return false;
  if (result == NameChange::kNameTaken && IsFileAlsoNamed(LookAtNameOrStop(spare), backup)) {
    run.spareNames.insert(NameOf(backup));
    return false;
  }
  StopOnSystemError(result == NameChange::kNameTaken ? EEXIST : EPERM, ErrorSite::kLinkFile, "link",
                    spare);
  return false;
}

// After a power cut: a backup whose name the disk lost is named again from its spare name (unless
// its installed name is that same file, a restore that was done but for the spare's removal); a
// spare name that only the installed patch still shares goes, once that name is surely on the
// disk. A spare name is removed only where another name on the disk holds the same file.
void PutRightSpareNames() {
  const std::string dir = SpareDir();
  run.spareNames.clear();
  run.spareFolder = LookAtNameOrStop(dir).directory;
  if (!run.spareFolder) return;
  bool named = false;
  std::vector<std::string> done;
  // Two listings, and a look only at a spare name whose backup is not listed.
  const std::vector<std::string> spares = PlainNamesIn(dir);
  run.spareNames.insert(spares.begin(), spares.end());
  const std::vector<std::string> listed = PlainNamesIn(run.backupDir);
  const std::set<std::string> backups(listed.begin(), listed.end());
  for (const std::string& name : spares) {
    if (backups.count(name) != 0) continue;
    const std::string spare = JoinPosixPath(dir, name);
    const std::string backup = JoinPosixPath(run.backupDir, name);
    const FileFacts spareFacts = LookAtNameOrStop(spare);
    if (!IsBackupFile(spareFacts) || LookAtNameOrStop(backup).exists) continue;
    if (IsFileAlsoNamed(spareFacts, JoinPosixPath(run.installedDir, name))) {
      done.push_back(spare);
      continue;
    }
    WriteErrorLine("tlmenu: " + backup +
                   " was lost in an interrupted run; it is named again from " + spare);
    if (LinkName(spare, backup) == NameChange::kDone) named = true;
  }
  if (named) SyncFileSystem(run.backupDir);
  if (done.empty()) return;
  SyncFileSystem(run.installedDir);
  for (const std::string& spare : done) {
    RemoveName(spare);
    run.spareNames.erase(NameOf(spare));
  }
  SyncFileSystem(dir);
}

// Before the run first grows backup/ (a backup, the history's folder, the working folder) every
// backup there has its spare name on the disk: backups made by older runs, or while backup/ was
// on a file system that needed none. backup/spare/ is made once; made while backup/ holds no
// backup it puts nothing at stake, but in a backup/ that older runs filled its own entry grows
// backup/, and that one window, flushed on both sides, is the risk left.
void MakeSureOfSpareNames() {
  if (run.sparesReady || !SpareNamesKept()) return;
  run.sparesReady = true;
  const std::string dir = SpareDir();
  if (!LookAtNameOrStop(dir).exists) {
    bool filled = false;
    for (const std::string& name : PlainNamesIn(run.backupDir))
      filled = filled || IsBackupFile(LookAtNameOrStop(JoinPosixPath(run.backupDir, name)));
    if (filled) SyncFileSystem(run.backupDir);
    MakeKeptFolder(dir);
    SyncFileSystem(run.backupDir);
  }
  run.spareFolder = true;
  bool linked = false;
  for (const std::string& name : PlainNamesIn(run.backupDir)) {
    if (run.spareNames.count(name) != 0) continue;
    const std::string backup = JoinPosixPath(run.backupDir, name);
    if (!IsBackupFile(LookAtNameOrStop(backup))) continue;
    linked = LinkSpareName(backup) || linked;
  }
  if (linked) SyncFileSystem(dir);
}

// A backup's spare name, once the backup is gone and its file has its installed name on the disk
// (also where no spare names are made now: backup/ may have moved from a file system that needed
// them, and a spare left standing would name the backup again at the next start).
// `installedUntouched`: the installed name has held that file since before the run, so it is on
// the disk already.
void RemoveSpareNameOf(const std::string& backup, bool installedUntouched = false) {
  if (!run.spareFolder || DirectoryOf(backup) != run.backupDir) return;
  const std::string spare = SparePathFor(backup);
  if (run.spareNames.erase(NameOf(backup)) == 0) return;
  if (!installedUntouched && FlushNeedsFor(run.installedDir).names) FlushNames(run.installedDir);
  RemoveName(spare);
  if (SpareNamesKept() && !installedUntouched) SyncFileSystem(SpareDir());
}

// The backup under the installed patch's own spelling of its name.
BackupMade MakeBackup(const std::string& installed, const FileFacts& facts,
                      const PlanStep& install) {
  const std::string backup = JoinPosixPath(run.backupDir, NameOf(installed));
  if (!facts.symbolicLink) {
    switch (LinkName(installed, backup)) {
      case NameChange::kDone:
        if (FlushNeedsFor(run.backupDir).names) SyncDirectory(run.backupDir);
        return BackupMade::kMade;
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
  return BackupMade::kMade;
}

// A second name for `from` under the temporary beside `to`, renamed over `to` and flushed. False
// when no hard link can be made; the temporary never outlives a failure.
bool LinkAsTemporary(const std::string& from, const std::string& to, const std::string& toDir) {
  TemporaryFile temp;
  const std::string tempPath = TemporaryPathFor(to, TemporaryFolderFor(to));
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
// paths are the plan's: the target already in the spelling it keeps. `looked`: the name it
// replaces as the caller looked at it just now, with nothing changed since but the history's
// record of the step (a restore's look before its change serves both).
void MoveIntoPlace(const std::string& from, const std::string& to,
                   const FileFacts* looked = nullptr) {
  if (from == to) return;
  // The file that moves is known from the search; the name it replaces is looked at now.
  const FileFacts toFacts = looked != nullptr ? *looked : LookAtNameOrStop(to);
  // Two names of one file: a rename between them would do nothing and keep both.
  if (IsFileAlsoNamed(toFacts, from)) return RemoveName(from);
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
  if (!CopyIntoPlace(from, to, toFacts.exists ? toFacts : KnownFacts(from), true))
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

// A backup put back under its installed name, its spare name gone after it.
void MoveBackupIntoPlace(const std::string& backup, const std::string& to,
                         const FileFacts* looked = nullptr) {
  MoveIntoPlace(backup, to, looked);
  RemoveSpareNameOf(backup);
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

// A run cut short by a power cut may leave a temporary or a mark of doubt beside an installed name
// that the disk lost. exFAT rewrites a renamed file's entries in place, apart from the removal of
// the file it replaces: so there the installed name is removed first, and then given to the copy
// under a mark, and a cut between the two, or one that tears the rewritten entries (which fsck
// then deletes), leaves the name missing. No temporary is ever the only name of an original (a
// backup's name goes only once its restored copy is on the disk), so the original is then in
// backup/, and it is put back under its installed name, as it was before the interrupted step:
// the plan that follows sees the patch installed, where it would have passed it over as not
// installed and left the collection patch a temporary that the next run removes.
void PutBackLostInstalledNames(const std::vector<std::string>& interrupted) {
  for (const std::string& name : interrupted) {
    const std::string installed = JoinPosixPath(run.installedDir, name);
    const std::string backup = JoinPosixPath(run.backupDir, name);
    if (LookAtNameOrStop(installed).exists || !IsBackupFile(LookAtNameOrStop(backup))) continue;
    WriteErrorLine("tlmenu: " + installed +
                   " was lost in an interrupted run; its original is put back from " + backup);
    MoveBackupIntoPlace(backup, installed);
  }
}

// The version under an installed name that a change is about to replace, kept in the history when
// nothing else holds it: not the original (the backup made from it now, or the same file as the
// backup), not a copy of a collection patch that a run put there and that is unchanged (the
// collection gives it again). It is kept by a second name, which costs no data; where no link can
// be made, or the patch is a symbolic link (kept by what it holds, as its backup would be), by a
// flushed copy, and a copy that fails stops the run before anything is replaced. The kept name is
// on the disk before the installed name can change: flushed where names are not kept in order (a
// batch flushes its links at once, in its backup phase).
HeldState KeepReplaced(const std::string& installed, const FileFacts& facts, bool isOriginal,
                       bool flushLink = true) {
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
    if (durable && flushLink) SyncDirectory(folder);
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

// The backup that the plan was to make was made meanwhile by another run (one that found no
// backup directory at its start, and so took no lock): what stands under the installed name is no
// original, and it is kept like any version nothing else holds. Its line is "unchanged" and a
// second line says what the run does: no backup made, the version kept. Gives that line.
int NoteBackupMadeMeanwhile(int line, const std::string& installed, const FileFacts& facts,
                            bool flushLink = true) {
  if (line == 0) return 0;
  NoteUnchanged(line);
  return NoteChange(installed, BackupChange::kNone,
                    KeepReplaced(installed, facts, false, flushLink));
}

// An install passed over once its backup was made: the record says so (the backup made, the
// installed patch the original still), so that an undo takes that backup away again.
void NoteBackupOnly(int line, const std::string& installed) {
  if (line == 0) return;
  HeldState after;
  after.held = Held::kOriginal;
  after.version = VersionOf(LookAtNameOrStop(installed));
  NoteDone(line, after);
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

// A patch put back as it was before a recorded run, by the plan's undo step. It is a change like
// any other: what the installed name holds now is kept first when nothing else holds it, the
// backup is made again (by a link, or a flushed copy) before the name is replaced, and every kept
// version stays where it is, put back by a second name.
void UndoPatch(const PlanStep& step) {
  MakeSureOfSpareNames();
  const UndoStep& undo = std::get<UndoStep>(step.what);
  const std::string& installed = step.installedPath;
  const FileFacts facts = LookAtNameOrStop(installed);
  // A read-only patch stops the undo before anything changes, as it stops an install.
  if (facts.exists && undo.put.held != Held::kOriginal)
    CheckFileAccess(installed, FileAccess::kReadWrite);
  int line = 0;
  if (HistoryOn()) {
    const bool becomesBackup = undo.backup == UndoStep::Backup::kMakeAgain;
    const HeldState before = KeepReplaced(installed, facts, becomesBackup);
    line = NoteChange(installed,
                      undo.backup == UndoStep::Backup::kPutBack ? BackupChange::kConsumed
                      : becomesBackup                           ? BackupChange::kMade
                                                                : BackupChange::kNone,
                      before);
  }
  if (undo.backup == UndoStep::Backup::kMakeAgain) {
    const BackupMade made = MakeBackup(installed, facts, step);
    if (made == BackupMade::kNone) {
      if (line != 0) NoteUnchanged(line);
      return;
    }
    if (made == BackupMade::kMeanwhile) line = NoteBackupMadeMeanwhile(line, installed, facts);
    // Its spare name in a window of its own, before the name it backs up is replaced.
    if (made == BackupMade::kMade && SpareNamesKept()) {
      SyncFileSystem(run.backupDir);
      if (LinkSpareName(JoinPosixPath(run.backupDir, NameOf(installed))))
        SyncFileSystem(SpareDir());
    }
  }
  // The line that names the version kept of the patch is on the disk before its name changes.
  FlushHistory();
  HeldState after;
  if (undo.backup == UndoStep::Backup::kPutBack) {
    MoveBackupIntoPlace(undo.backupPath, installed);
    after.held = Held::kOriginal;
  } else {
    after = undo.put;
    FileFacts bits;
    bits.exists = true;
    bits.mode = undo.put.version.mode;
    bits.owner = undo.put.version.owner;
    bits.group = undo.put.version.group;
    switch (undo.put.held) {
      case Held::kAbsent:
        if (LookAtNameOrStop(installed).exists) RemoveName(installed);
        break;
      case Held::kOriginal:
        after.held = Held::kOriginal;
        break;
      case Held::kKept:
        if (!LinkAsTemporary(undo.put.kept, installed, DirectoryOf(installed)) &&
            !CopyIntoPlace(undo.put.kept, installed, bits, true))
          StopOnChangedSource(undo.put.kept);
        break;
      case Held::kCollection: {
        FileFacts copied;
        if (!CopyIntoPlace(undo.put.source, installed, bits,
                           CopyNeedsFlush(installed, facts.exists), &copied))
          StopOnChangedSource(undo.put.source);
        after.sourceVersion = VersionOf(copied);
        break;
      }
    }
  }
  if (line == 0) return;
  if (after.held != Held::kAbsent) after.version = VersionOf(LookAtNameOrStop(installed));
  NoteDone(line, after);
}

// One step carried out whole before the next is planned: the order where no flush is needed.
void CarryOutAtOnce(const PlanStep& step) {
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
      const BackupMade made =
          backupFirst ? MakeBackup(step.installedPath, facts, step) : BackupMade::kNone;
      if (backupFirst && made == BackupMade::kNone) {
        if (line != 0) NoteUnchanged(line);
        return;
      }
      if (made == BackupMade::kMeanwhile)
        line = NoteBackupMadeMeanwhile(line, step.installedPath, facts);
      // The line that names the version kept of the patch is on the disk before its name changes.
      FlushHistory();
      // A collection patch that changed while it was copied is that patch's problem alone: it is
      // passed over, and the rest of the operation goes on.
      FileFacts copied;
      if (!CopyIntoPlace(step.sourcePath, step.installedPath, facts,
                         CopyNeedsFlush(step.installedPath, facts.exists), &copied)) {
        if (made == BackupMade::kMade)
          NoteBackupOnly(line, step.installedPath);
        else if (line != 0)
          NoteUnchanged(line);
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
      // One look at the name just before it changes: the history's and the move's. A version
      // that the history keeps by a link is looked at again in the move, the link having been
      // made of the name, not of what was seen.
      const FileFacts facts = LookAtNameOrStop(step.installedPath);
      bool lookedNow = true;
      if (HistoryOn()) {
        // A read-only patch stops the restore before anything changes, the history included.
        if (facts.exists) CheckFileAccess(step.installedPath, FileAccess::kReadWrite);
        const bool original = IsFileAlsoNamed(facts, backupPath);
        const HeldState before = KeepReplaced(step.installedPath, facts, original);
        lookedNow = before.held != Held::kKept;
        line = NoteChange(step.installedPath, BackupChange::kConsumed, before);
        FlushHistory();
      }
      MoveBackupIntoPlace(backupPath, step.installedPath, lookedNow ? &facts : nullptr);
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
    case StepKind::kUndo:
      Progress().Restoring(step.installed);
      UndoPatch(step);
      return;
    case StepKind::kSkip:
    case StepKind::kNoInifile:
      return;
  }
}

// The stops that doing a step makes before it changes anything: a look on the sound card's side
// that failed (where the plan met it), and the rights DOS asked for when it opened the two files.
void CheckStep(const PlanStep& step) {
  if (step.lookErrno != 0 && KindOf(step) != StepKind::kRefuse)
    StopOnSystemError(step.lookErrno, ErrorSite::kLookAtName, "look at", step.lookPath);
  if (step.checkAccess) {
    CheckFileAccess(step.sourcePath, FileAccess::kReadOnly);
    CheckFileAccess(step.installedPath, FileAccess::kReadWrite);
  }
}
bool StepWouldStop(const PlanStep& step) {
  if (step.lookErrno != 0 && KindOf(step) != StepKind::kRefuse) return true;
  return step.checkAccess && (FileAccessError(step.sourcePath, FileAccess::kReadOnly) != 0 ||
                              FileAccessError(step.installedPath, FileAccess::kReadWrite) != 0);
}

// Names are matched in any case, and what follows a dot or ends in blanks is left to the search
// to read: two names with one key may be one file, and a batch never holds two steps of one key.
// A key that takes in too much only ends a batch early.
std::string BatchKey(std::string_view name) {
  name = name.substr(0, name.find('.'));
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return UpperCaseName(name);
}

// Batches are made where the names are kept in order but a copy may reach its name before its
// data (XFS, ext4 in data=writeback): there a batch's copies are flushed by one syncfs; and on
// ext2 and ext4 without a journal, with the temporaries in the working folder (batches that made
// them in midi/ grew it, and the power-cut test found e2fsck clearing names of a torn index
// split). On FAT, exFAT and file systems not known each patch is still done whole before the
// next, with its own flushes: the power-cut test found states on FAT and exFAT that batches of 64
// broke and one patch at a time did not, and a network or FUSE file system's syncfs may not reach
// its disk at all. Asked at the first step, when the start-up has made the backup directory; the
// same answer says where the temporaries go (run.workDir), on exFAT too.
bool Batching() {
  if (!run.batchingDecided) {
    const FlushNeeds installed = FlushNeedsFor(run.installedDir);
    const FlushNeeds backups = FlushNeedsFor(run.backupDir);
    run.batching = !installed.names && installed.dataBeforeReplace && !backups.names;
    // The working folder is in backup/, and its temporaries are renamed into midi/: backup/ must
    // be on the same file system (else each rename would be a copy). On exFAT, where a rename
    // over a name is not whole, each patch is still done alone, in its own folder's turn.
    if (installed.workFolder && backups.workFolder &&
        LookAtNameOrStop(run.installedDir).device == LookAtNameOrStop(run.backupDir).device) {
      run.batching = !installed.removeBeforeReplace;
      run.workDir = WorkFolderIn(run.backupDir);
    }
    run.batchingDecided = true;
  }
  return run.batching;
}

// What a batch does with one of its steps, phase by phase.
struct BatchEntry {
  const PlanStep* step = nullptr;
  FileFacts installed;              // an install's patch, as it was looked at before its backup
  bool backedUp = false;            // a backup was made for it in this batch
  bool finished = false;            // nothing more to do: passed over, cut off, or done at its turn
  std::optional<PlanStep> refusal;  // met while backing up, reported at the patch's turn
  TemporaryFile backupCopy;         // a backup by copy, under its temporary name in backup/
  TemporaryFile temp;               // beside the installed name: the new bytes, or the restored
  bool written = false;             // temp holds a copy, not a second name of a backup
  bool renamed = false;             // temp has the installed name
  std::optional<HeldFile> replaced;
  BackupDoubt doubt;      // a mark that the backup may hold torn bytes, while its name changes
  BackupDoubt replacing;  // in the working folder: the installed name is about to be replaced
  int line = 0;           // the patch's line in the history's record (0: none)
  FileFacts copied;       // the collection patch as it was copied
  // A line that must wait until the version it names is on the disk (NoteBatchChange).
  std::optional<std::pair<BackupChange, HeldState>> pendingLine;
};

// The record's line of a batch's patch, once what it says is kept is there. Without a journal the
// line and the kept version's second name may reach the disk in either order, so that a line
// could name a version the disk does not hold: such a line waits for WritePendingLines, after a
// flush of the kept names. The batch's own flush, before anything is replaced, takes the lines.
void NoteBatchChange(BatchEntry& entry, BackupChange change, const HeldState& before) {
  if (before.held == Held::kKept && FlushNeedsFor(RunFolder()).wholeFileSystem) {
    entry.pendingLine.emplace(change, before);
    return;
  }
  entry.line = NoteChange(entry.step->installedPath, change, before);
}
void WritePendingLines(std::vector<BatchEntry>& batch) {
  bool pending = false;
  for (const BatchEntry& entry : batch) pending = pending || entry.pendingLine.has_value();
  if (!pending) return;
  SyncFileSystem(RunFolder());
  for (BatchEntry& entry : batch) {
    if (!entry.pendingLine) continue;
    entry.line =
        NoteChange(entry.step->installedPath, entry.pendingLine->first, entry.pendingLine->second);
    entry.pendingLine.reset();
  }
}

// A batch's backup made meanwhile by another run: the installed version is kept after all, its
// link flushed with the batch's backup phase.
void NoteBatchBackupMadeMeanwhile(BatchEntry& entry) {
  if (entry.line == 0) return;
  NoteUnchanged(entry.line);
  entry.line = 0;
  NoteBatchChange(entry, BackupChange::kNone,
                  KeepReplaced(entry.step->installedPath, entry.installed, false, false));
}

std::string BackupPathFor(const PlanStep& install) {
  return JoinPosixPath(run.backupDir, NameOf(install.installedPath));
}

// The flushes of the backup phase, once for the batch: every backup made in it is on the disk
// before any installed name is replaced. Backups by copy took their names by a rename, and backup/
// may lie on another file system than midi/, whose order says nothing about it: their names are
// flushed wherever they stand.
void FlushBackupPhase(bool linked, bool copiesPlaced, bool noted) {
  const FlushNeeds needs = FlushNeedsFor(run.backupDir);
  // Where an fsync may not reach the disk anyway (ext4 without a journal), a flush of the whole
  // file system puts it all there: the backups' names, the history's kept versions and its record
  // (the history's own flush, where its lines name kept versions, is that flush).
  if (needs.wholeFileSystem) {
    if (!FlushHistory() && (linked || copiesPlaced || noted)) SyncFileSystem(run.backupDir);
    return;
  }
  // The lines that name the versions the history keeps by second names: those names are kept in
  // order, the record's appended lines are not.
  FlushHistory();
  // Names are kept in order here: only backups by copy, which took their names by a rename whose
  // file's data must be there too, need a flush.
  if (copiesPlaced) {
    SyncDirectory(run.backupDir);
    SyncFileSystem(run.backupDir);
  }
}

// The marks of doubt of a batch removed, all of them flushed at once.
void ClearBatchDoubts(std::vector<BatchEntry>& batch) {
  bool cleared = false;
  for (BatchEntry& entry : batch) {
    cleared = cleared || !entry.doubt.path.empty();
    ClearBackupDoubt(entry.doubt, false);
  }
  if (cleared) SyncDirectory(run.backupDir);
}

// The backup phase: each install's first backup, a hard link (or, without one, a copy flushed
// under a temporary name and then given its name), all flushed together.
void MakeBatchBackups(std::vector<BatchEntry>& batch) {
  for (const BatchEntry& entry : batch) {
    const StepKind kind = KindOf(*entry.step);
    if (kind == StepKind::kInstall || kind == StepKind::kRestore) MakeSureOfSpareNames();
  }
  bool linked = false;
  for (BatchEntry& entry : batch) {
    const PlanStep& step = *entry.step;
    if (KindOf(step) != StepKind::kInstall) continue;
    entry.installed = LookAtNameOrStop(step.installedPath);
    const bool backupFirst = std::get<InstallStep>(step.what).backupFirst;
    if (HistoryOn()) {
      const HeldState before =
          KeepReplaced(step.installedPath, entry.installed, backupFirst, false);
      NoteBatchChange(entry, backupFirst ? BackupChange::kMade : BackupChange::kNone, before);
    }
    if (!backupFirst) continue;
    const std::string backup = BackupPathFor(step);
    if (!entry.installed.symbolicLink) {
      const NameChange result = LinkName(step.installedPath, backup);
      if (result == NameChange::kDone) {
        entry.backedUp = linked = true;
        continue;
      }
      if (result == NameChange::kNameTaken) {
        entry.refusal = BackupNameRefusal(backup, step);
        if (!entry.refusal) NoteBatchBackupMadeMeanwhile(entry);
        continue;
      }
    }
    // An installed patch that changes while it is backed up stops the run: what the backup would
    // hold is no original.
    if (!WriteTemporaryCopy(step.installedPath, backup, FileFacts{}, false, entry.backupCopy))
      StopOnChangedSource(step.installedPath);
  }
  WritePendingLines(batch);
  bool copies = false;
  for (const BatchEntry& entry : batch) copies = copies || !entry.backupCopy.path.empty();
  if (copies) {
    SyncFileSystem(run.backupDir);  // the data of every backup copy
    // Where names are not kept in order, a rename may reach the disk as two names over the same
    // clusters, or the new one over none, and fsck then leaves the backup empty: a mark stands
    // until the names are on the disk, so that the next run takes no such backup for the original.
    if (FlushNeedsFor(run.backupDir).names) {
      for (BatchEntry& entry : batch) {
        if (!entry.backupCopy.path.empty())
          DoubtBackup(entry.doubt, BackupPathFor(*entry.step), false);
      }
      SyncDirectory(run.backupDir);
    }
    for (BatchEntry& entry : batch) {
      if (entry.backupCopy.path.empty()) continue;
      const std::string backup = BackupPathFor(*entry.step);
      if (PlaceTemporaryAsNew(entry.backupCopy, backup) == NameChange::kDone) {
        entry.backedUp = true;
        continue;
      }
      entry.refusal = BackupNameRefusal(backup, *entry.step);
      if (!entry.refusal) NoteBatchBackupMadeMeanwhile(entry);
    }
    WritePendingLines(batch);
  }
  bool noted = false;
  for (const BatchEntry& entry : batch) noted = noted || entry.line != 0;
  FlushBackupPhase(linked, copies, noted);
  ClearBatchDoubts(batch);
  if (!SpareNamesKept()) return;
  bool spared = false;
  for (const BatchEntry& entry : batch) {
    if (entry.backedUp) spared = LinkSpareName(BackupPathFor(*entry.step)) || spared;
  }
  if (spared) SyncFileSystem(SpareDir());
}

// A restore's first step at its turn. Where the names are kept in order it is the whole move, one
// rename (as is a backup that is a second name of the installed patch, whose name just goes);
// elsewhere the backup gets a second name under the temporary beside the installed one, or without
// hard links a copy there. False while the rename and the backup's removal are still to come.
bool StartRestore(BatchEntry& entry) {
  const std::string& from = std::get<RestoreStep>(entry.step->what).backupPath;
  const std::string& to = entry.step->installedPath;
  if (from == to) return true;
  const FileFacts fromFacts = KnownFacts(from);
  const FileFacts toFacts = LookAtNameOrStop(to);
  if (SameFile(fromFacts, toFacts)) {
    RemoveName(from);
    RemoveSpareNameOf(from);
    return true;
  }
  if (toFacts.exists) CheckFileAccess(to, FileAccess::kReadWrite);
  const bool namesInOrder = !FlushNeedsFor(DirectoryOf(to)).names;
  // The rename is the whole change, at the patch's turn: the line that names the version it
  // replaces, kept, must be on the disk first.
  if (namesInOrder) FlushHistory();
  if (namesInOrder && RenameName(from, to) == NameChange::kDone) return true;
  if (!namesInOrder) {
    const std::string tempPath = TemporaryPathFor(to, WorkDir());
    NameChange linked = LinkName(from, tempPath);
    if (linked == NameChange::kNameTaken) {
      // Left by an earlier process of the same id: ours by name.
      RemoveName(tempPath);
      linked = LinkName(from, tempPath);
    }
    if (linked == NameChange::kDone) {
      entry.temp.path = tempPath;
      return false;
    }
  }
  // The backup is erased only after a whole copy of it has its name: one that changed meanwhile
  // stops the run with both names as they were.
  if (!WriteTemporaryCopy(from, to, toFacts.exists ? toFacts : fromFacts, false, entry.temp,
                          nullptr, WorkDir()))
    StopOnChangedSource(from);
  entry.written = true;
  return false;
}

// The data of the batch's copies on the disk before any of them is renamed, and the second names
// made beside them: batches are made only on local file systems whose syncfs reaches the disk.
// On those that keep their names in order (XFS, ext4 in data=writeback) one syncfs does it all,
// and on ext4 without a journal, whose fsync may leave a copy's inode unwritten, two
// (SyncFileSystem). On XFS a batch took 0.85 times the bare floor's install so, against 3.6 times
// with an fsync of each copy.
void FlushBatchCopies() {
  SyncFileSystem(run.installedDir);
}

// The history of a restore, before its first step: the version it replaces kept (unless it is the
// original), its record's line written. A read-only patch stops the restore before anything
// changes, the history included.
void NoteRestore(BatchEntry& entry) {
  const PlanStep& step = *entry.step;
  const FileFacts facts = LookAtNameOrStop(step.installedPath);
  if (facts.exists) CheckFileAccess(step.installedPath, FileAccess::kReadWrite);
  const bool original = IsFileAlsoNamed(facts, std::get<RestoreStep>(step.what).backupPath);
  const HeldState before = KeepReplaced(step.installedPath, facts, original, false);
  NoteBatchChange(entry, BackupChange::kConsumed, before);
}

// The record's "done" of a patch, once its installed name holds what the step put there.
void NoteBatchDone(const BatchEntry& entry) {
  if (entry.line == 0) return;
  const PlanStep& step = *entry.step;
  if (KindOf(step) == StepKind::kInstall) {
    NoteDone(entry.line, CollectionCopy(step.installedPath, step.sourcePath, entry.copied));
    return;
  }
  HeldState after;
  after.held = Held::kOriginal;
  after.version = VersionOf(LookAtNameOrStop(step.installedPath));
  NoteDone(entry.line, after);
}

// A mark in the working folder, "<prefix><pid>+<name>", that the installed name is about to be
// replaced, on the disk with the batch's temporaries. Without a journal a rename over a file that
// then has no other name may reach the disk as that file freed while the directory still names
// it, and e2fsck clears the name: the original is in backup/ (the replaced file is no original,
// or a restore's backup is still there), but neither the name nor the temporary may be left to
// tell. The next run puts back from backup/ a marked name that is missing. Marks stay until the
// working folder is emptied at the end of the run: a mark whose name is there changes nothing.
void MarkReplacing(BatchEntry& entry) {
  if (run.workDir.empty() || entry.finished) return;
  DoubtBackup(entry.replacing, JoinPosixPath(run.workDir, NameOf(entry.step->installedPath)),
              false);
}

// The temporaries phase, in the order of the plan: each patch's status line, then its copy into
// the temporary beside it (or the restore's first step); the refusals in their turn. A run ended
// by a signal starts no further patch. Then one flush for all: the data of every copy, and the
// names of the second names made.
void WriteBatchTemporaries(std::vector<BatchEntry>& batch) {
  bool copied = false, linked = false;
  for (BatchEntry& entry : batch) {
    const PlanStep& step = *entry.step;
    entry.finished = true;
    if (EndingSignal() != 0) {
      // A run ended by a signal starts no further patch, and leaves none of them a backup that
      // this batch made: the installed patch is the original still.
      if (entry.backedUp) {
        RemoveName(BackupPathFor(step));
        RemoveSpareNameOf(BackupPathFor(step), true);
      }
      if (entry.line != 0) NoteUnchanged(entry.line);
      continue;
    }
    switch (KindOf(step)) {
      case StepKind::kInstall:
        Progress().Copying(step.source, step.installed);
        if (entry.refusal) {
          if (entry.line != 0) NoteUnchanged(entry.line);
          ReportPassedOver(*entry.refusal);
        } else if (!WriteTemporaryCopy(step.sourcePath, step.installedPath, entry.installed, false,
                                       entry.temp, &entry.copied, WorkDir())) {
          // A collection patch that changed while it was copied is that patch's problem alone.
          if (entry.backedUp)
            NoteBackupOnly(entry.line, step.installedPath);
          else if (entry.line != 0)
            NoteUnchanged(entry.line);
          ReportPassedOver(RefusalOf(step, Refusal::kSourceChanged, step.sourcePath));
        } else {
          entry.written = true;
          entry.finished = false;
          copied = copied || CopyNeedsFlush(step.installedPath, entry.installed.exists);
          MarkReplacing(entry);
        }
        break;
      case StepKind::kRestore:
        Progress().Restoring(step.installed);
        if (HistoryOn()) NoteRestore(entry);
        entry.finished = StartRestore(entry);
        if (entry.finished) NoteBatchDone(entry);
        MarkReplacing(entry);
        // A restore's copy is always flushed: the backup is erased once it has the name.
        copied = copied || entry.written;
        linked = linked || (!entry.finished && !entry.written);
        break;
      case StepKind::kRefuse:
        ReportPassedOver(step);
        break;
      case StepKind::kSkip:
      case StepKind::kNoInifile:
      case StepKind::kUndo:  // never held: carried out at its turn
        break;
    }
  }
  WritePendingLines(batch);
  // The restores' lines that name the versions they replace, kept, on the disk before the renames.
  // On ext4 without a journal that flush is of the whole file system, and serves the batch's too.
  const bool flushedAll = FlushHistory();
  if (copied && !flushedAll) {
    FlushBatchCopies();
  } else if (linked && !flushedAll) {
    FlushNames(run.installedDir);
  }
}

// The rename phase: every temporary over its installed name, then one flush of midi/ where names
// are not kept in order, and where a restored copy's backup is to be erased (backup/ may be on
// another file system). Until that flush the files replaced are held open: FAT frees a replaced
// file's clusters at once but writes the entry that names the new file later, and ext2 may write
// the freed inode before the directory block.
void RenameBatchIntoPlace(std::vector<BatchEntry>& batch) {
  const FlushNeeds needs = FlushNeedsFor(run.installedDir);
  bool renamed = false, restoredCopy = false;
  for (BatchEntry& entry : batch) {
    if (entry.finished) continue;
    const std::string& to = entry.step->installedPath;
    if (needs.names) entry.replaced.emplace(to);
    ReplaceWithTemporary(entry.temp, to);
    entry.renamed = renamed = true;
    restoredCopy = restoredCopy || (entry.written && KindOf(*entry.step) == StepKind::kRestore);
  }
  if (renamed && (needs.names || restoredCopy)) {
    FlushNames(run.installedDir);
    for (BatchEntry& entry : batch) entry.replaced.reset();
  }
  for (const BatchEntry& entry : batch) {
    if (entry.renamed) NoteBatchDone(entry);
  }
}

// The removal phase: the backups whose restores have their names on the disk, then one flush of
// backup/. FAT may write the freeing of an erased file's clusters before the removal of its entry,
// and fsck then cuts the backup to nothing, where the next install would take it for the
// original: a backup copied back there is erased under a mark of doubt, on the disk before the
// erase and gone after it; the restored patch is there already.
void RemoveRestoredBackups(std::vector<BatchEntry>& batch) {
  const bool namesInOrder = !FlushNeedsFor(run.backupDir).names;
  bool removed = false, doubted = false;
  for (BatchEntry& entry : batch) {
    if (!entry.renamed || KindOf(*entry.step) != StepKind::kRestore) continue;
    if (entry.written && !namesInOrder) {
      DoubtBackup(entry.doubt, std::get<RestoreStep>(entry.step->what).backupPath, false);
      doubted = true;
    }
  }
  if (doubted) SyncDirectory(run.backupDir);
  for (BatchEntry& entry : batch) {
    if (!entry.renamed || KindOf(*entry.step) != StepKind::kRestore) continue;
    RemoveName(std::get<RestoreStep>(entry.step->what).backupPath);
    removed = true;
  }
  if (removed && !namesInOrder) FlushNames(run.backupDir);
  ClearBatchDoubts(batch);
  if (!removed || !run.spareFolder) return;
  // Their spare names, the restored names being on the disk.
  bool unspared = false;
  for (BatchEntry& entry : batch) {
    if (!entry.renamed || KindOf(*entry.step) != StepKind::kRestore) continue;
    const std::string& backup = std::get<RestoreStep>(entry.step->what).backupPath;
    if (run.spareNames.erase(NameOf(backup)) == 0) continue;
    RemoveName(SparePathFor(backup));
    unspared = true;
  }
  if (unspared && SpareNamesKept()) SyncFileSystem(SpareDir());
}

// Whether backup/ holds nothing that a cut of it could take: no backup, no name but ours that the
// clean-up left, and a history that keeps no more than records.
bool BackupsHoldNothing(const std::string& backupDir) {
  const std::string history = HistoryFolderOf(backupDir);
  for (const std::string& name : ListNames(backupDir)) {
    if (name.rfind(".tlmenu.", 0) == 0) continue;
    if (JoinPosixPath(backupDir, name) == history && !HistoryKeepsMoreThanRecords(history))
      continue;
    return false;
  }
  return true;
}

void CarryOutBatch(const std::vector<PlanStep>& steps) {
  // A run ended by a signal starts no further patch.
  if (EndingSignal() != 0) return;
  std::vector<BatchEntry> batch(steps.size());
  for (size_t i = 0; i < steps.size(); ++i) batch[i].step = &steps[i];
  MakeBatchBackups(batch);
  WriteBatchTemporaries(batch);
  RenameBatchIntoPlace(batch);
  RemoveRestoredBackups(batch);
}

}  // namespace

void BeginTransfers() {
  if (run.depth++ > 0) return;
  ForgetSafeFileFacts();
  run.installedDir = ResolvePath(InstalledDirectoryPath());
  run.backupDir = ResolvePath(BackupDirectoryPath());
  // Another run may have changed both directories while this one waited for the lock.
  run.locked = LockDirectory(run.backupDir, SayWaitingForLock);
  if (run.locked) {
    ForgetDirectoryIndexes();
    std::vector<std::string> interrupted = NamesBeingReplaced(run.installedDir);
    // A run cut short in its batches left temporaries and marks in the working folder, which name
    // the installed names it was replacing; an older version kept that folder in midi/.
    for (const std::string& work : {WorkFolderIn(run.backupDir), WorkFolderIn(run.installedDir)}) {
      const std::vector<std::string> names = NamesBeingReplaced(work);
      interrupted.insert(interrupted.end(), names.begin(), names.end());
    }
    const std::vector<std::string> doubted = NamesInDoubt(run.backupDir);
    if (!doubted.empty()) EraseBackupsInDoubt(doubted);
    RemoveStaleTemporaries(run.installedDir);
    RemoveStaleTemporaries(run.backupDir, true);
    // The history folder is given its chain as backup/ is, and may keep placeholders of a cut too.
    if (FlushNeedsFor(run.backupDir).chainWhileEmpty)
      RemoveStaleTemporaries(HistoryFolderOf(run.backupDir));
    if (!doubted.empty()) SyncDirectory(run.backupDir);
    PutRightSpareNames();
    PutBackLostInstalledNames(interrupted);
    // Before backup/ holds an original, it is given its chain of clusters where a folder's late
    // chain could cost the names in it (folder_chain.h).
    if (FolderMayLackChain(run.backupDir) && BackupsHoldNothing(run.backupDir))
      GiveFolderItsChain(run.backupDir);
    OpenHistory(run.backupDir);
  }
}

void ResetTransferState() {
  run = {};
}

void EndTransfers() {
  if (run.depth == 0 || --run.depth > 0) return;
  // Steps still held when a stop ended the run are left undone: none of them has begun.
  if (run.workMade) EmptyWorkFolder(run.workDir);
  run = {};
  CloseHistory();
  UnlockDirectory();
  ForgetSafeFileFacts();
}

void CarryOut(const PlanStep& step) {
  // An undo's steps are carried out one by one, after the steps before them.
  if (KindOf(step) == StepKind::kUndo) {
    CarryOutHeldSteps();
    CheckStep(step);
    return CarryOutAtOnce(step);
  }
  if (!Batching()) {
    CheckStep(step);
    return CarryOutAtOnce(step);
  }
  // A step that would stop the run stops it where the one-pass order does: after every step
  // before it was carried out.
  if (StepWouldStop(step)) {
    CarryOutHeldSteps();
    CheckStep(step);
  }
  if (KindOf(step) == StepKind::kSkip || KindOf(step) == StepKind::kNoInifile) return;
  run.held.push_back(step);
  run.heldNames.insert(BatchKey(step.installed));
  if (KindOf(step) == StepKind::kInstall) run.heldBytes += KnownFacts(step.sourcePath).size;
  if (KindOf(step) == StepKind::kRestore)
    run.heldBytes += KnownFacts(std::get<RestoreStep>(step.what).backupPath).size;
  const size_t bound = batchPatchesForTest != 0 ? batchPatchesForTest : kBatchPatches;
  if (run.held.size() >= bound || run.heldBytes >= kBatchBytes) CarryOutHeldSteps();
}

void SetBatchPatchesForTest(size_t patches) {
  batchPatchesForTest = patches;
}

void CarryOutHeldSteps() {
  if (run.held.empty()) return;
  std::vector<PlanStep> steps;
  steps.swap(run.held);
  run.heldNames.clear();
  run.heldBytes = 0;
  CarryOutBatch(steps);
}

void CarryOutHeldStepsOf(std::string_view installedName) {
  if (run.heldNames.count(BatchKey(installedName)) != 0) CarryOutHeldSteps();
}

std::optional<PlanStep> CarryOutPlan(const StepPlanner& plan, int* planned) {
  TransferRun transfers;
  // Under the lock: the links may have changed since start-up, while the menu was shown.
  StopOnDirectoryOverlap();
  PlanFiles files;
  StartPlan(files);
  files.stepsAreCarriedOut = true;
  files.backupUnlocked = !run.locked;
  files.beforePatch = CarryOutHeldStepsOf;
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
  CarryOutHeldSteps();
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
