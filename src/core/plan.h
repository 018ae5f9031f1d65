// What a patch-set operation is going to do, patch by patch, decided before each patch is written.
//
// An operation plans under the transfer lock and carries out each step as soon as it is planned; a
// dry run makes the same plan without the lock and prints it. Each step is decided on the files as
// the steps before it leave them, so a patch named on two lines is backed up the first time only,
// and the second line sees the first line's install. Planning itself only reads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/history.h"
#include "platform/files/dos_search.h"
#include "platform/files/safe_files.h"

// In the order of PlanStep's alternatives below, the first (a skip) being a default step's.
enum class StepKind {
  kSkip,       // nothing to do, and nothing shown
  kInstall,    // the collection patch over the installed one, after its first backup
  kRestore,    // the backup put back
  kRefuse,     // passed over with a status line: the patch stays as it is
  kNoInifile,  // the Inifile of the key (in `source`) is missing
  kUndo,       // a patch put back as it was before a recorded run changed it
};

enum class SkipReason {
  kAlreadyInstalled,
  kNotInCollection,
  kNotInstalled,
  kNoBackup,
  kBackupOfAnother,  // the backup found in another spelling belongs to another installed patch
};

enum class Refusal {
  kUnsafeName,
  kBackupNameInUse,
  kNoBackupDirectory,
  kBackupDirectoryIsFile,
  kBackupSearchError,
  kPathTooLong,  // a path the install would use is longer than the system takes (in refusedPath)
  // The collection patch (in refusedPath) changed while it was copied: only a run meets it.
  kSourceChanged,
  // One name in two spellings (in `twins`): which file is the patch, or its original, cannot be
  // told, and either step would put one over the other.
  kTwoBackups,
  kTwoInstalled,
  // The collection patch could not be looked at (the step's lookErrno, refusedPath): not taken for
  // missing.
  kCannotLook,
  // An undo that cannot be exact (refusedPath: what it needed): a kept version missing or changed,
  // the collection patch it would copy again changed or gone, the backup the run made changed or
  // gone, the original that a restore put in place changed since (nowhere else to make its backup
  // from).
  kKeptVersionGone,
  kCollectionPatchChanged,
  kBackupChanged,
  kOriginalChanged,
};

// What each kind of step knows beyond what every step does.
struct SkipStep {
  SkipReason reason = SkipReason::kAlreadyInstalled;
};
struct InstallStep {
  bool backupFirst = false;  // the install makes the first backup
};
struct RestoreStep {
  std::string backupPath;  // the backup that goes back (POSIX, as the search found it)
};
struct RefusalStep {
  Refusal refusal = Refusal::kUnsafeName;
  std::string unsafeName;   // kUnsafeName: which of the two names is unsafe
  int searchResult = 0;     // kBackupSearchError: the backup search's answer
  std::string refusedPath;  // POSIX: what the refusal is about (the backup, its directory)
  std::string twins;        // kTwoBackups, kTwoInstalled: the names, "ACPIANO.pat, acpiano.PAT"
  bool ofRestore = false;   // a refusal of a restore, not of an install
};
struct NoInifileStep {
  std::string missingWhy;  // where the Inifile was looked for and why it is not there
};
struct UndoStep {
  int run = 0;             // the recorded run whose change it undoes
  std::string backupPath;  // POSIX
  // What becomes of the backup: left as it is, put back under the installed name (the run made
  // it), or made again from the installed patch (the run consumed it, putting it in place).
  enum class Backup { kLeave, kPutBack, kMakeAgain } backup = Backup::kLeave;
  // What the installed name holds afterwards when the backup is not put back: nothing, the kept
  // version, a copy of the collection patch with the bits and owner recorded, or what it holds
  // (kOriginal, with the backup made again from it).
  HeldState put;
};

struct PlanStep {
  std::variant<SkipStep, InstallStep, RestoreStep, RefusalStep, NoInifileStep, UndoStep> what;
  std::string source;     // the collection patch's name as written (an install), the Inifile's key
  std::string installed;  // the installed patch's name as written
  std::string place;      // the Inifile line that named the patch: "tonedex/0pats.ini:5"
  // POSIX paths the planning found: the collection patch (an install) and the installed patch
  // (where an install or a restore puts it), and whether the access of the two is checked before
  // the step is done, as DOS opened them.
  std::string sourcePath, installedPath;
  bool checkAccess = false;
  // The run-time error that doing the step will meet, as far as reading can tell (0: none). The
  // real run meets it when it does the step; a dry run ends its plan there.
  int foreseenError = 0;
  std::string foreseenName;  // the patch the error is about
  std::string foreseenWhy;   // as the line says it: "is read-only", "cannot be read: ..."
  // A look that failed for another reason than absence (errno), and at what. On the collection's
  // side a refusal (kCannotLook); on the sound directory's a stop, which the run makes with it.
  int lookErrno = 0;
  std::string lookPath;
};

inline StepKind KindOf(const PlanStep& step) {
  return static_cast<StepKind>(step.what.index());
}
template <StepKind kind, typename Data>
inline constexpr bool kKindHolds =
    std::is_same_v<std::variant_alternative_t<static_cast<size_t>(kind), decltype(PlanStep::what)>,
                   Data>;
static_assert(kKindHolds<StepKind::kSkip, SkipStep> &&
              kKindHolds<StepKind::kInstall, InstallStep> &&
              kKindHolds<StepKind::kRestore, RestoreStep> &&
              kKindHolds<StepKind::kRefuse, RefusalStep> &&
              kKindHolds<StepKind::kNoInifile, NoInifileStep> &&
              kKindHolds<StepKind::kUndo, UndoStep>);

// What the planning knows about the files: the directories, and the names that the steps planned
// so far have changed.
struct PlanFiles {
  std::string installedDir, backupDir;  // POSIX
  // A dry run is made before start-up would make a missing backup directory: it counts as empty.
  bool backupDirectoryWillBeMade = false;
  // A real run carries out each step before it plans the next, so the files themselves show what
  // the steps so far did, and the changes below are not kept (at 4,096 patches they cost more than
  // a megabyte). The platform's services forget what they had seen of a name they change.
  bool stepsAreCarriedOut = false;
  // A real run that took no lock, its backup directory missing when it began: it makes and takes
  // no backup to its end, also where another run's start-up has made the directory meanwhile.
  bool backupUnlocked = false;
  // Told the installed name of each patch before it is planned. A run that holds its steps to
  // carry them out a batch at a time carries out the held ones first when the name is one of
  // theirs, so that the patch is planned on the files as they left them.
  void (*beforePatch)(std::string_view installedName) = nullptr;
  std::unordered_map<std::string, std::string> directories;  // DOS directory -> POSIX
  struct Planned {
    bool exists = false;
    SearchEntry entry;
    std::string contents;  // POSIX: the file on disk now whose bytes it will hold
    std::string bitsOf;    // POSIX: the file on disk now whose permission bits it will have
  };
  std::map<std::string, Planned> changed;  // by POSIX path
  // How many files planned steps make under each directory and upper-cased name (by its hash), so
  // that a search that finds nothing on the disk goes through the changes only when one may match.
  std::unordered_map<size_t, int> madeByUpperName;
};

// Where the planning hands each step, in the order of the operation, as soon as it is decided: a
// dry run prints it, a real run carries it out. Returns whether the planning goes on (a run ended
// by a signal plans no further patch). It only refers to the callable it is made from, which must
// outlive it, as a temporary lambda passed straight to a planning call does.
class StepSink {
 public:
  template <typename Callable>
  requires(!std::is_same_v<std::remove_cvref_t<Callable>, StepSink>) StepSink(Callable&& callable)
      : callable_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
        call_([](void* target, const PlanStep& step) -> bool {
          return (*static_cast<std::remove_reference_t<Callable>*>(target))(step);
        }) {}
  bool operator()(const PlanStep& step) const { return call_(callable_, step); }

 private:
  void* callable_;
  bool (*call_)(void* target, const PlanStep& step);
};

// Reads where the directories are now.
void StartPlan(PlanFiles& files, bool backupDirectoryWillBeMade = false);

// One patch, with its effect on `files` when it is done (unless stepsAreCarriedOut).
PlanStep PlanInstall(PlanFiles& files, std::string_view sourceName, std::string_view installedName);
PlanStep PlanRestore(PlanFiles& files, std::string_view name);

// The patch-set operations, each step handed to `sink` in the order they would do their patches.
// False when the sink stopped the planning.
bool PlanInifile(PlanFiles& files, char key, int16_t choice, StepSink sink);
void PlanInstallAll(PlanFiles& files, StepSink sink);
void PlanRestoreAll(PlanFiles& files, StepSink sink);
// The runs recorded from `run` on undone, newest first, each patch put back as it was before the
// run changed it. When any of them cannot be put back exactly, only the refusals are handed over:
// an undo changes all or nothing. False when the sink stopped it.
bool PlanUndo(PlanFiles& files, int run, StepSink sink);
// The two preparations: the Inifile of P under choice 1, and for ORBITA that of Q after it.

// The install's test of a patch that is installed already (the quick check): the same size in
// 128-byte records and the same stamp, the bytes deciding where the stamp is held at an edge of
// the DOS range. The paths are POSIX, of the files whose bytes the two entries describe. Where the
// bytes decide and one of the files cannot be read, the answer is neither: `err` and `failedPath`
// say which file and why.
ContentsCompared InstallWouldSkip(const SearchEntry& source, const std::string& sourcePath,
                                  const SearchEntry& installed, const std::string& installedPath);

// Whether a run of the plan would change nothing and refuse nothing: every step passes its patch
// over without a stop (a dry run would print skips alone). The start-up's own making of a missing
// backup directory does not count; every form does that.
bool PlanChangesNothing(void (*planner)(PlanFiles&, StepSink));
bool InifileChangesNothing(char key, int16_t choice);

// The files in `posixDir` that hold the patch file `fileName` in several spellings (backups: only
// regular files of their own count), none when there are fewer than two: a patch that no step
// may touch, since either file may be the one meant.
std::vector<std::string> TwinFiles(const std::string& posixDir, const std::string& fileName,
                                   bool backups);
// Every backup file of the patch file `fileName` in `posixDir`, in any spelling.
std::vector<std::string> BackupFilesInAnyCase(const std::string& posixDir,
                                              const std::string& fileName);

// Only a regular file of its own is a backup: a symbolic link under the backup's name, even one to
// a regular file (to the installed patch itself, say), would have the original replaced through
// it, or be renamed into the installed patch's place by a restore.
bool IsBackupFile(const FileFacts& facts);

// The step turned into its refusal, as the run meets it only while doing the step: the backup
// name taken meanwhile by something that is no backup, or a collection patch that changed while
// it was copied. It keeps the step's names, paths and place.
PlanStep RefusalOf(const PlanStep& step, Refusal refusal, std::string refusedPath);

// A refusal that the run's exit status reports: the patch was passed over for a reason other than
// a missing file.
bool IsProblem(const PlanStep& step);

// One line for a dry run: "install BRIGHT as ACPIANO (backup made first)", "skip HONKY: no
// backup", "stop: ACPIANO is read-only (error 5)".
std::string DescribeStep(const PlanStep& step);
// The words of a refusal, one row each in plan.cpp's table: "keep ACPIANO: backup name in use"
// for the dry run and --status, "Kept ACPIANO: backup name in use" for the progress window (which
// cuts it), and the whole reason for standard error ("ACPIANO kept: backup name in use:
// /.../backup/ACPIANO.PAT is a directory").
std::string RefusalText(const PlanStep& step);
std::string RefusalStatus(const PlanStep& step);
std::string RefusalReason(const PlanStep& step);
// For standard error: a missing Inifile, where it was looked for and why it is not there.
std::string MissingInifileReason(const PlanStep& step);
// The same for the Inifile of `key`, looked for now.
std::string MissingInifileReason(char key);
