// The history of the recent runs: every version of an installed patch that a run replaced and that
// nothing else holds is kept (a hard link, or a flushed copy), and each run that changes anything
// leaves a record of what stood under each name before it, so that any recent state can be put
// back exactly (--undo) and listed (--history).
//
// The backup of a patch keeps its original only, made once; a hand-edited patch, or one another
// tool installed, was lost for good at the next install. The history sits in a folder of its own
// under the backup directory ("history/"), which the search for backups never lists (it holds no
// "*.pat"), under the run's own lock. Each run has a folder "history/<number>/" with its record
// ("journal") and its kept versions ("<line>.<name>"). The record is a text file appended to as the
// run goes: a line for each patch before it is changed, a line when it is done, and an end line;
// a record without its end line is a run that was cut off.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

struct FileFacts;

// What a record keeps of a file: enough to tell whether a name holds it still.
struct Version {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t seconds = 0;  // the modification time
  long nanoseconds = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
};
Version VersionOf(const FileFacts& facts);
// The same file, unchanged: device and inode, size, stamp, bits and owner.
bool IsVersion(const Version& version, const FileFacts& facts);
// The same contents, stamp, bits and owner, in another file (a copy): all but device and inode.
bool IsCopyOf(const Version& version, const FileFacts& facts);

// What stood under an installed name.
enum class Held {
  kAbsent,
  kOriginal,    // the file that is (or became) its backup
  kCollection,  // a copy of a collection patch that a run put there
  kKept,        // a version kept in the history
};
struct HeldState {
  Held held = Held::kAbsent;
  Version version;        // the file under the name (not for kAbsent)
  std::string source;     // kCollection: the collection patch (POSIX)
  Version sourceVersion;  // kCollection: the collection patch as it was copied (size and stamp)
  std::string kept;       // kKept: the kept version (POSIX)
};

enum class BackupChange { kNone, kMade, kConsumed };

// One patch that a run changed, or set out to change.
struct RecordedPatch {
  int line = 0;
  std::string name;  // of the installed patch, in midi/
  BackupChange backup = BackupChange::kNone;
  HeldState before;
  bool done = false;       // the change was made (its line "done" is there)
  bool unchanged = false;  // the run met a refusal and left the patch as it was
  HeldState after;
};

struct RunRecord {
  int number = 0;
  int64_t started = 0;  // seconds since the epoch
  std::string form;     // "S", "0 1", "undo 5"
  bool ended = false;   // false: the run was cut off
  std::vector<RecordedPatch> patches;
  uint64_t keptBytes = 0;  // what its kept versions take
  std::string folder;      // POSIX
};

// How many patches the run changed, or set out to change before it was cut off (those it left as
// they were, having met a refusal, not counted).
int PatchesChanged(const RunRecord& record);

// The history folder of a backup directory (POSIX).
std::string HistoryFolderOf(const std::string& backupDir);
// The records in the folder, oldest first.
std::vector<RunRecord> ReadRunRecords(const std::string& historyFolder);
// Whether the history folder holds anything beside its records: a kept version in a run's folder,
// or a name that is no run's folder. A folder that cannot be listed holds nothing.
bool HistoryKeepsMoreThanRecords(const std::string& historyFolder);

// How many runs are kept (TLMENU_HISTORY; 0 keeps none and records nothing) and how many bytes
// their kept versions may take (TLMENU_HISTORY_BYTES).
int RunsKept();
uint64_t BytesKept();

// The form that the next changes belong to, said by each operation before it starts. The
// operations of one form (Q is P's Inifile and then its own) make one record.
void StartHistoryForm(const std::string& form);

// For the transfers, under the run's lock: the history of the run of `backupDir`, and its end (the
// end line and the bound). The end never stops: it may come while a stop is ending the run.
void OpenHistory(const std::string& backupDir);
void CloseHistory();
bool HistoryOn();

// What stands under an installed name now, as far as the records tell: a collection patch that a
// run put there and that is unchanged, a kept version that it still is, or nothing known
// (nothing: it must be kept before it is replaced).
std::optional<HeldState> KnownState(const std::string& installedPath, const FileFacts& facts);
// A new name in this run's folder for a version of `name` that is about to be kept.
std::string NewKeptPath(const std::string& name);
// The folder of this run (after NewKeptPath or NoteChange made it).
std::string RunFolder();
// The line for a patch, written before its change; gives its number for NoteDone.
int NoteChange(const std::string& installedPath, BackupChange backup, const HeldState& before);
void NoteDone(int line, const HeldState& after);
void NoteUnchanged(int line);
// The record on the disk as far as it is written, where a line names a version kept since its
// last flush: called before an installed name that such a line names may change, once for a batch
// of patches. Without the line a kept version is a file that no undo finds. True when it flushed
// the whole file system (ext4 without a journal), which then holds every change made before it.
bool FlushHistory();
void ResetHistoryState();
