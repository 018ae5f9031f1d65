// Patch file transfer: installing a collection patch over an installed one after the first backup,
// and putting a backup back.
//
// DOS moved the installed patch into the backup directory by a copy and an erase, then copied the
// collection patch over it in place. A full disk in the middle left a truncated backup that the
// next install kept as the original, and the original was gone. Here the results are the same
// (contents, stamps, when a backup is made and when it is gone) but nothing is ever lost:
// - the backup is made first and whole: a hard link of the installed patch (its data is already on
//   disk, and the link is recorded before the installed name is replaced), or, where no link can be
//   made (another file system, a symbolically linked patch), a flushed copy under a temporary name
//   that only then takes its final name;
// - the installed name is replaced by a rename of a complete copy written beside it, so it is never
//   missing and never half written;
// - a restore renames the backup onto the installed name (across file systems: a flushed copy
//   renamed into place), and only then is the backup gone.
#include "core/transfer.h"

#include <array>
#include <unordered_map>

#include "core/exit_status.h"
#include "core/names.h"
#include "core/places.h"
#include "platform/console/console.h"
#include "platform/files/dos_files.h"
#include "platform/files/dos_paths.h"
#include "platform/files/dos_search.h"
#include "platform/files/safe_files.h"

namespace {

// One buffer serves every copy, whatever the file's size, as on DOS (32764, not 32768, bytes).
constexpr int kCopyBufferBytes = 32764;
std::array<char, kCopyBufferBytes> copyBuffer{};

constexpr int kStatusColumn = 12;
constexpr int kStatusRow = 12;
// From column 12 to the last column inside the progress window's frame.
constexpr size_t kStatusWidth = 37;
constexpr int kNameWidth = 10;

// The directories of the current run, resolved once, and how many runs are open (an operation's
// own, or the one that InstallPatch and RestorePatch open for a single call).
struct RunState {
  int depth = 0;
  std::string installedDir;
  std::string backupDir;
  // DOS directory paths as ResolvePath gave them in this run: a run creates and removes files,
  // never directories.
  std::unordered_map<std::string, std::string> directories;
};
RunState run;

struct SingleCallRun {
  bool opened = run.depth == 0;
  SingleCallRun() {
    if (opened) BeginTransfers();
  }
  ~SingleCallRun() {
    if (opened) EndTransfers();
  }
};

// A patch passed over for a reason other than a missing file: our own status text stays inside
// the window and covers whatever line stood there before, and the run counts it.
void ReportPassedOver(std::string text) {
  NotePassedOver();
  text.resize(kStatusWidth, ' ');
  MoveCursor(kStatusColumn, kStatusRow);
  ConsoleWrite(text);
}

void ReportUnsafeName(std::string_view name) {
  ReportPassedOver("Skipped: unsafe name " + std::string(name));
}

// The search for the backup said neither "found" nor "no such file": the backup directory is
// missing, or something else stands under its name. The installed patch is not replaced before a
// backup of it exists, so it stays as it is.
void ReportNoBackupPlace(std::string_view installedName, int searchResult) {
  const FileFacts dir = LookAtName(run.backupDir);
  std::string why = "backup search error " + std::to_string(searchResult);
  if (!dir.exists) {
    why = "no backup directory";
  } else if (!dir.directory) {
    why = "backup dir is a file";
  }
  ReportPassedOver("Kept " + UpperCaseName(installedName) + ": " + why);
}

void WriteCopyingLine(std::string_view sourceName, std::string_view installedName) {
  MoveCursor(kStatusColumn, kStatusRow);
  ConsoleWrite("Copying: ");
  ConsoleWrite(UpperCaseName(FileNamePart(sourceName)), kNameWidth);
  ConsoleWrite("  ->");
  ConsoleWrite(UpperCaseName(installedName), kNameWidth);
  ConsoleWrite("  ");
}

void WriteRestoringLine(std::string_view name) {
  MoveCursor(kStatusColumn, kStatusRow);
  ConsoleWrite("Restoring: ");
  ConsoleWrite(UpperCaseName(name), kNameWidth);
  ConsoleWrite("                ");
}

bool Found(const std::string& dosPath, SearchEntry& entry) {
  SearchRec rec;
  SearchFirst(dosPath, kAttrArchive, rec);
  entry = rec.entry;
  return DosResult() == kDosFound;
}

// The POSIX path of a file that a search has just found: the directory the search looked in and
// the name as that directory spells it, with no second look-up of the name.
std::string FoundPath(const std::string& dosPath, const SearchEntry& entry) {
  const size_t cut = dosPath.find_last_of("\\/");
  const std::string dosDir =
      cut == std::string::npos ? std::string() : dosPath.substr(0, cut == 0 ? 1 : cut);
  auto known = run.directories.find(dosDir);
  if (known == run.directories.end()) {
    known = run.directories.emplace(dosDir, dosDir.empty() ? "" : ResolvePath(dosDir)).first;
  }
  return JoinPosixPath(known->second, entry.name);
}

// The installed patch counts as installed already when it has the collection patch's size in
// whole records of 128 bytes and its packed stamp, as the two searches have just read them. DOS
// opened both files here, the installed one for reading and writing as it is about to be
// replaced: the same rights are asked for, so a read-only installed patch stops the run here,
// before anything changes. The collection is only ever read.
bool AlreadyInstalled(const std::string& source, const SearchEntry& sourceEntry,
                      const std::string& installed, const SearchEntry& installedEntry) {
  CheckFileAccess(source, FileAccess::kReadOnly);
  CheckFileAccess(installed, FileAccess::kReadWrite);
  return sourceEntry.size / 128 == installedEntry.size / 128 &&
         sourceEntry.time == installedEntry.time;
}

// Reads the whole source into the temporary, block by block through the one buffer, and gives
// it the source's stamp. The loop ends only on a read of 0 bytes; a short write stops the run
// (101), and the temporary goes with it.
void CopyBlocks(BlockFile& source, const FileStamp& stamp, TemporaryFile& target) {
  for (;;) {
    const int got = ReadBlock(source, copyBuffer.data(), kCopyBufferBytes);
    if (got == 0) break;
    WriteBlock(target.file, copyBuffer.data(), got);
  }
  SetFileTime(target.file, stamp);
}

// A whole copy of the source in the temporary beside `target`, flushed when asked, the source
// closed again. The copy keeps the permission bits (and owner) of the file it is to replace; a
// file new under its name keeps those of its source.
void WriteTemporaryCopy(const std::string& sourcePath, const std::string& target,
                        const FileFacts& replaced, bool flush, TemporaryFile& temp) {
  BlockFile source;
  BlockFileCloser closeSource{source};
  FileStamp stamp;
  FileFacts sourceFacts;
  OpenForCopy(source, sourcePath, stamp, sourceFacts);
  const FileFacts& bits = replaced.exists ? replaced : sourceFacts;
  CreateTemporary(temp, target, bits.mode, bits.owner, bits.group);
  CopyBlocks(source, stamp, temp);
  if (flush) SyncFile(temp.file);
  CloseFile(source);
}

void CopyIntoPlace(const std::string& sourcePath, const std::string& target,
                   const FileFacts& replaced, bool flush) {
  TemporaryFile temp;
  WriteTemporaryCopy(sourcePath, target, replaced, flush, temp);
  ReplaceWithTemporary(temp, target);
}

// The searches match names in any case, so two installed patches whose names differ only in case
// (acpiano.pat and ACPIANO.PAT) would share one backup: the second would be replaced with no backup
// of its own, or a restore would put the first one's original over it. A backup spelled exactly as
// another installed patch belongs to that patch.
bool BackupOfAnother(const std::string& backupName, const std::string& installed) {
  if (backupName == NameOf(installed)) return false;
  const FileFacts other = LookAtName(JoinPosixPath(DirectoryOf(installed), backupName));
  return other.exists && !SameFile(other, LookAtName(installed));
}

// A backup file that was made meanwhile by another run counts as the backup. Anything else
// standing under the backup's name (a directory, a FIFO, a dangling link: the search passes those
// over) is no backup, and the installed patch must then stay as it is.
bool BackupTaken(const std::string& backup, std::string_view installedName) {
  if (LookAtName(backup).regular) return true;
  ReportPassedOver("Kept " + UpperCaseName(installedName) + ": backup name in use");
  return false;
}

// The backup under the installed patch's own spelling of its name. False when none could be made.
bool MakeBackup(const std::string& installed, const FileFacts& facts,
                std::string_view installedName) {
  const std::string backup = JoinPosixPath(run.backupDir, NameOf(installed));
  if (!facts.symbolicLink) {
    switch (LinkName(installed, backup)) {
      case LinkResult::kLinked:
        if (LinksNeedDirectorySync(run.backupDir)) SyncDirectory(run.backupDir);
        return true;
      case LinkResult::kExists:
        return BackupTaken(backup, installedName);
      case LinkResult::kImpossible:
        break;
    }
  }
  // A copy by content, as a linked patch must be backed up by what it holds: flushed under a
  // temporary name, then given the final name only if no backup has taken it meanwhile, and that
  // name flushed too before the installed patch is replaced.
  TemporaryFile temp;
  WriteTemporaryCopy(installed, backup, FileFacts{}, true, temp);
  if (!PlaceTemporaryAsNew(temp, backup)) return BackupTaken(backup, installedName);
  SyncDirectory(run.backupDir);
  return true;
}

}  // namespace

void BeginTransfers() {
  if (run.depth++ > 0) return;
  run.directories.clear();
  ForgetSafeFileFacts();
  run.installedDir = ResolvePath(InstalledDirectoryPath());
  run.backupDir = ResolvePath(BackupDirectoryPath());
  // Another run may have changed both directories while this one waited for the lock.
  if (LockDirectory(run.backupDir)) {
    ForgetDirectoryIndexes();
    RemoveStaleTemporaries(run.installedDir);
    RemoveStaleTemporaries(run.backupDir);
  }
}

void EndTransfers() {
  if (run.depth == 0 || --run.depth > 0) return;
  UnlockDirectory();
  ForgetSafeFileFacts();
}

void InstallPatch(std::string_view sourceName, std::string_view installedName) {
  // Names from an Inifile must not lead outside their directories: nothing is read or written.
  if (!IsPlainPatchName(installedName)) return ReportUnsafeName(installedName);
  if (!IsNameInsideCollection(sourceName)) return ReportUnsafeName(sourceName);
  const std::string sourceDos = CollectionPatchPath(sourceName);
  const std::string installedDos = InstalledPatchPath(installedName);
  SearchEntry sourceEntry, installedEntry;
  if (!Found(sourceDos, sourceEntry) || !Found(installedDos, installedEntry)) return;
  SingleCallRun singleCall;
  const std::string source = FoundPath(sourceDos, sourceEntry);
  const std::string installed = FoundPath(installedDos, installedEntry);
  if (AlreadyInstalled(source, sourceEntry, installed, installedEntry)) return;
  WriteCopyingLine(sourceName, installedName);

  SearchRec rec;
  SearchFirst(BackupPatchPath(installedName), kAttrArchive, rec);
  int backupResult = DosResult();
  if (backupResult != kDosFound && backupResult != kDosNoMoreFiles) {
    return ReportNoBackupPlace(installedName, backupResult);
  }
  if (backupResult == kDosFound && BackupOfAnother(rec.entry.name, installed))
    backupResult = kDosNoMoreFiles;
  const FileFacts facts = LookAtName(installed);
  if (backupResult == kDosNoMoreFiles && !MakeBackup(installed, facts, installedName)) return;
  CopyIntoPlace(source, installed, facts, false);
}

void RestorePatch(std::string_view name) {
  if (!IsPlainPatchName(name)) return ReportUnsafeName(name);
  const std::string backup = BackupPatchPath(name);
  SearchEntry entry;
  if (!Found(backup, entry)) return;
  SingleCallRun singleCall;
  const std::string installed = InstalledPatchPath(name);
  // Only a backup found in another spelling than the name's can be another patch's.
  if (entry.name != std::string(name) + ".pat" &&
      BackupOfAnother(entry.name, ResolvePath(installed))) {
    return;
  }
  WriteRestoringLine(name);
  MoveFile(backup, installed);
}

void CopyFileKeepTime(const std::string& source, const std::string& target) {
  const std::string to = ResolvePath(target);
  CopyIntoPlace(ResolvePath(source), to, LookAtName(to), false);
}

// A rename where one is possible; across file systems a flushed copy renamed into place, and the
// source erased only once the copy's name is on the disk.
void MoveFile(const std::string& source, const std::string& target) {
  const std::string from = ResolvePath(source);
  std::string to = ResolvePath(target);
  if (from == to) return;
  const FileFacts fromFacts = LookAtName(from);
  FileFacts toFacts = LookAtName(to);
  // A file keeps its own spelling of its name when nothing of that name stands at the target.
  if (!toFacts.exists && UpperCaseName(NameOf(to)) == UpperCaseName(NameOf(from))) {
    to = JoinPosixPath(DirectoryOf(to), NameOf(from));
    toFacts = LookAtName(to);
  }
  // Two names of one file: a rename between them would do nothing and keep both.
  if (SameFile(fromFacts, toFacts)) return RemoveName(from);
  // Replacing a read-only file stops the run, as creating it over the old one would.
  if (toFacts.exists) CheckFileAccess(to, FileAccess::kReadWrite);
  if (RenameName(from, to)) return;
  CopyIntoPlace(from, to, toFacts.exists ? toFacts : fromFacts, true);
  SyncDirectory(DirectoryOf(to));
  RemoveName(from);
}
