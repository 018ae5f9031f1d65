// Crash-safe changes to patch files, over POSIX paths that ResolvePath gave.
//
// DOS moved a file by copying it and erasing the source, and overwrote a file in place; a full disk
// or a stop in the middle then left a truncated file under a real name, and the next install kept a
// truncated backup as "the" original. Here no real name ever holds a partial file: new contents are
// written under a hidden temporary name beside their final place and renamed into it, a backup is a
// hard link (or a complete, flushed copy) made before the installed name is replaced, and runs are
// serialised by an advisory lock on the backup directory itself.
//
// Temporary names are ".tlmenu.<pid>.<name>": hidden from the directory search by the leading dot,
// and apart for each process. Only a run that holds the lock writes one (CreateTemporary and a
// link to a temporary name stop the run otherwise), so a run that holds the lock removes every one
// it finds: none can be another's work in progress. The services tell the platform's directory
// indexes about every name they add or remove.
//
// How the services below the DOS ones answer (these, dos_paths.h, flush_policy.h): a failure
// that the run cannot go past stops it where it happens, with its DOS number, the operation, the
// path and the reason (StopOnSystemError, the one way down to ProgramExit); anything else is an
// answer in the return value: a bool where the question is whether (PathTooLong, LockDirectory),
// the errno (0: none) where the reason counts (LookErrno, FileFacts::lookErrno), and NameChange
// for a change of names. A state read after the call is the DOS services' alone (dos_files.h,
// dos_search.h): DosResult, which their callers were written to, and the errno behind a failed
// listing or look, for which a DOS number has no room (TakeListingError, TakeLookError).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/files/dos_files.h"
#include "platform/files/flush_policy.h"

// What lstat (and, through a symbolic link, stat) tells about one name.
struct FileFacts {
  bool exists = false;
  bool symbolicLink = false;  // the fields below then describe what the link points to
  bool regular = false;
  bool directory = false;
  dev_t device = 0;  // of the name itself, so that two names of one file compare equal
  ino_t inode = 0;
  mode_t mode = 0;  // permission bits of the file (of the link's target for a link)
  uid_t owner = 0;
  gid_t group = 0;
  uint64_t size = 0;    // of the file (of the link's target for a link)
  timespec modified{};  // the same
  uint64_t links = 0;   // the same: how many names it has (0: not known)
  // Not seen because the look failed for another reason than absence (EIO, EACCES on a folder that
  // may not be searched, ELOOP, ENAMETOOLONG): the errno, and `exists` says nothing then. A name
  // that is missing (ENOENT, ENOTDIR) or a link that leads nowhere is no failed look.
  int lookErrno = 0;
};
FileFacts LookAtName(const std::string& path);
// The same for a name on the sound card's side (an installed patch, a backup, their directories),
// where what could not be seen must not be taken for absent: a failed look stops the run with its
// DOS number, the path and the reason.
FileFacts LookAtNameOrStop(const std::string& path);
// The same from what a look of this operation already saw (the search's, or a directory listing
// that lacks the name), asking the system only when nothing was seen. For planning, on the sound
// card's side: a failed look stops as LookAtNameOrStop does. The object about to be replaced or
// linked is judged by LookAtNameOrStop when the change is made.
FileFacts KnownFacts(const std::string& path);
// Why a name cannot be looked at through its links: the errno of that look, 0 when it can.
int LookErrno(const std::string& path);
// Whether two files hold the same bytes. A file that cannot be opened or read leaves the question
// open rather than answer "different": the install after a "different" would replace a patch that
// may be the very one, and a backup by link never reads it to meet the error. `failedPath` then
// names that file and `err` says why.
struct ContentsCompared {
  bool same = false;
  int err = 0;
  std::string failedPath;
};
ContentsCompared CompareContents(const std::string& a, const std::string& b);

// Two names of one file (a rename between them would do nothing and keep both).
bool SameFile(const FileFacts& a, const FileFacts& b);
// Whether the file that `facts` saw under one name (just now) is the file named `other`, asking
// the system of `other` only when the file has a second name somewhere: a file of one name is
// no other name's file, whatever a listing left unlooked at.
bool IsFileAlsoNamed(const FileFacts& facts, const std::string& other);
// What is known of a name for judging it a backup (a regular file of its own) and its identity:
// from the listing's entry type where that was all a walk asked (no look made), else KnownFacts.
// Only `exists`, `regular` and `symbolicLink` are then filled.
FileFacts KnownKind(const std::string& path);

// Closes a block file that is still open when it goes out of scope, as when a run-time error stop
// unwinds past it, without raising a second stop.
struct BlockFileCloser {
  BlockFile& file;
  ~BlockFileCloser();
};

// Stops the run as opening the file would, for reading or for reading and writing (access
// denied, 5, for a read-only file; 150 on a read-only file system), without opening it.
void CheckFileAccess(const std::string& path, FileAccess access);
// The DOS number of the stop that CheckFileAccess would make, 0 when the access is granted. Asks
// the same of a directory: whether names can be made and removed in it.
int FileAccessError(const std::string& path, FileAccess access);
// The same with why: the system's reason (errno), or a file refused by its own read-only mark (no
// write bit for anyone), for which the system's "Permission denied" would be untrue for root.
struct AccessRefusal {
  int error = 0;  // the DOS number, 0 when the access is granted
  int err = 0;    // errno
  bool readOnlyMark = false;
};
AccessRefusal FileAccessRefusal(const std::string& path, FileAccess access);

// Opens an ordinary file for reading only, as the source of a copy, and gives its stamp and
// facts from the same look. A failure (a directory, a FIFO, no right to read) stops the run.
void OpenForCopy(BlockFile& file, const std::string& path, FileStamp& stamp, FileFacts& facts);

// Copies the source's contents, the size it had when it was opened (`opened`, `stamp`: what
// OpenForCopy gave), from where it stands to the target. The kernel copies inside the page cache
// (and makes a shared-extent copy where the file system can); where it refuses (another file
// system, a kind of file it cannot copy, an old kernel), one buffer carries the data. False when
// the source changed while it was copied (it ended early, or its size or stamp differ at the
// end): the target then holds no whole copy of anything and must not take a real name. A failure
// stops the run with the number a failed read or write gives (101 for a full disk), naming both
// files.
bool CopyFileData(BlockFile& source, const FileFacts& opened, const FileStamp& stamp,
                  BlockFile& target);
// The run-time error stop (100, the read error of DOS) of a copy whose source changed while it
// was being copied.
[[noreturn]] void StopOnChangedSource(const std::string& path);

// The advisory lock on a directory itself, so that no lock file is ever left behind. Waits while
// another run holds it. Taking it again for the same directory does nothing. False when there is
// no directory (missing, or a plain file in its place): there is then nothing to serialise; also
// false when an ending signal (process.h) cut the wait short. A directory that is there but cannot
// be opened or locked stops the run (its DOS number, the path and the reason).
// When it is still held after a second, `onLongWait` is told the process that holds it (0 when
// that cannot be told), once, and the wait goes on.
bool LockDirectory(const std::string& dir, void (*onLongWait)(long holder) = nullptr);
void UnlockDirectory();

// Removes every temporary name (and mark of doubt, and placeholder) in `dir`, and everything in the
// working folder there, whichever process's number it carries: called while this run holds the
// lock, when no other run can be writing one. The working folder itself is kept with
// `keepWorkFolder` (where runs keep it, the backup directory), else removed (one an older version
// left in the patches' directory). Nothing without the lock; no other name is ever touched.
void RemoveStaleTemporaries(const std::string& dir, bool keepWorkFolder = false);
// The mark of a backup in doubt, ".tlmenu.<pid>+<name>" beside it, stands while the disk may
// hold torn bytes under the backup's name on a file system that keeps no name changes in order:
// while a copy is given the backup's name (FAT writes the new entry apart from the removal of the
// temporary's, and fsck cuts one of two names that share clusters to nothing), and while the
// backup is erased (FAT frees its clusters apart from its entry). While the mark stands, the
// installed patch of that name holds the original, so the next run erases the backup under the
// mark, which is a second copy at best, and the plan makes a new one. Each call flushes the
// directory, so that the mark is on the disk before the backup's name changes, and gone from it
// before anything relies on the backup.
struct BackupDoubt {
  std::string path;  // of the mark; empty when none stands
};
// A batch that marks (or clears) several backups asks for no flush (`flush` false) and flushes the
// directory once itself.
void DoubtBackup(BackupDoubt& doubt, const std::string& backup, bool flush = true);
void ClearBackupDoubt(BackupDoubt& doubt, bool flush = true);
// The names that marks of doubt in `dir` stand beside, for a run that holds the lock; none
// without it. In backup/ a mark says its backup may hold torn bytes. Beside an installed name (in
// midi/, or in a run's working folder) it stands while ReplaceWithTemporary removes the name before
// its copy takes it (FlushNeeds::removeBeforeReplace), or while a batch renames over it: a name
// missing under a mark was being replaced, and its original is in backup/.
std::vector<std::string> NamesInDoubt(const std::string& dir);
// The names that the temporaries in `dir` stand beside (".tlmenu.<pid>.<name>" gives "<name>"),
// for a run that holds the lock to see what an interrupted run was changing; none without it.
std::vector<std::string> TemporaryTargets(const std::string& dir);
// Both at once, from one listing: the names that temporaries and marks of doubt in `dir` stand
// beside, where both tell an installed name that was being replaced (midi/, a working folder).
std::vector<std::string> NamesBeingReplaced(const std::string& dir);
// Whether the system would refuse the path as too long (ENAMETOOLONG): the whole path, or one of
// its names.
bool PathTooLong(const std::string& path);
// The temporary name that stands beside `target` for this process, or in `folder` for it.
std::string TemporaryPathFor(const std::string& target, const std::string& folder = {});
// A placeholder of this run's in `dir`, ".tlmenu.<pid>-<number>-" filled out with 'x' to the
// longest name (on exFAT the most directory entries a name takes): a name that holds nothing and
// stands for nothing, made only to make a folder grow (folder_chain.h). RemoveStaleTemporaries
// removes those that a run cut short left.
std::string PlaceholderPathIn(const std::string& dir, int number);
// Whether this run holds the lock on the backup directory.
bool HoldsLock();
// The runs' working folder in `dir` (".tlmenu.work"), where a batch makes its temporaries on a
// file system whose growing directories a power cut may tear (FlushNeeds::workFolder): in the
// backup directory, so that the patches' directory never gains a name. Made under the lock (true
// when it was made now; an existing one is taken as it is) and kept: emptied at the end of each
// run, and by RemoveStaleTemporaries after a run that was cut short. RemoveWorkFolder takes away
// one that an older version left in the patches' directory. Neither stops the run, and neither
// does anything without the lock.
std::string WorkFolderIn(const std::string& dir);
bool MakeWorkFolder(const std::string& folder);
void EmptyWorkFolder(const std::string& folder);
void RemoveWorkFolder(const std::string& folder);
// The names in a folder that are neither hidden nor folders themselves (no temporaries, no marks).
std::vector<std::string> PlainNamesIn(const std::string& dir);
// A folder made once and kept (the spare names of the backups); one there already is left as it is.
void MakeKeptFolder(const std::string& folder);

// A file under a temporary name, open for writing. It is removed when it goes out of scope without
// having been given its final name, also when a run-time error stop unwinds past it.
struct TemporaryFile {
  BlockFile file;
  std::string path;  // empty once placed or discarded
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();
};
// Creates the temporary beside `target` (in `folder`, when one is given) with the given permission
// bits (and owner and group when the process may give them). A failure is a run-time error stop;
// bits or an owner that the file system refuses (EPERM) are told on standard error as a warning.
void CreateTemporary(TemporaryFile& temp, const std::string& target, mode_t mode, uid_t owner,
                     gid_t group, const std::string& folder = {});
// A new file under its own final name, for a file that no one reads until a record names it (a
// kept version): made only when no file has that name, else a run-time error stop. It is removed
// like a temporary when it goes out of scope before KeepUnderOwnName, which closes it.
void CreateUnderOwnName(TemporaryFile& temp, const std::string& path, mode_t mode, uid_t owner,
                        gid_t group);
void KeepUnderOwnName(TemporaryFile& temp);
// Gives a copy the stamp of its source. A failure is a run-time error stop: a backup keeps its
// stamp for good, and the quick check compares it.
void StampCopy(BlockFile& file, const FileStamp& stamp);
// Flushes a file's data to the disk (fsync); a failure is a run-time error stop.
void SyncFile(BlockFile& file);
// Flushes a directory's names to the disk.
void SyncDirectory(const std::string& dir);
// Flushes everything written to the file system under `dir` (syncfs): the data, the files'
// entries and the names of a batch of files, in one call. A failure is a run-time error stop.
void SyncFileSystem(const std::string& dir);
// Closes the temporary and renames it over `target`, which it replaces in one step. With `durable`
// (for a file system that does not keep its name changes in order) the new name is on the disk
// when it returns, and the replaced file never loses its blocks before then: it is held open
// across the rename (FAT frees a replaced file's clusters at once but writes the entry that names
// the new file only when that file is next written back), then the renamed file and its
// directory are flushed. Where a rename over a name is not made whole on the disk (exFAT,
// FlushNeeds::removeBeforeReplace) the name is removed first under a mark of doubt beside the
// temporary (NamesInDoubt), the mark on the disk first, and the temporary then renamed to the free
// name.
void ReplaceWithTemporary(TemporaryFile& temp, const std::string& target, bool durable = false);
// What a change of names did, where it did not stop the run: the one answer of PlaceTemporaryAsNew,
// LinkName and RenameName, so that the caller of each reads the outcome the same way.
enum class NameChange {
  kDone,
  kNameTaken,   // a file of the new name is there already (a link or a placement never replaces)
  kImpossible,  // another file system, or one without hard links: the change needs another way
};

// Closes the temporary and gives it the name `target` only when no file has that name; kNameTaken
// (and the temporary gone) when one has. With `durable`, the new name is on the disk when it
// returns (the file and its directory flushed).
NameChange PlaceTemporaryAsNew(TemporaryFile& temp, const std::string& target,
                               bool durable = false);

// Keeps the file at `path` open while it lives, so that a rename over it cannot free its blocks
// before the rename's new entry is flushed. Holds nothing when nothing can be opened there.
struct HeldFile {
  int fd = -1;
  explicit HeldFile(const std::string& path);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
};
void DiscardTemporary(TemporaryFile& temp);

// A second name for an existing file; never replaces a name (kNameTaken). Other failures than
// those of NameChange stop the run.
NameChange LinkName(const std::string& existing, const std::string& newName);
// Renames `from` to `to`, replacing `to`; kImpossible when they lie on different file systems.
// Other failures stop the run.
NameChange RenameName(const std::string& from, const std::string& to);
// Erases a name; a failure is a run-time error stop.
void RemoveName(const std::string& path);

// The flushes that changes in `dir` need on its file system (flush_policy.h); all of them where
// it cannot be looked at. Asked once per directory and remembered until ForgetSafeFileFacts.
FlushNeeds FlushNeedsFor(const std::string& dir);
void ForgetSafeFileFacts();
