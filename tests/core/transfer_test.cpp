// Patch transfer: installs with their first backup, restores, copies that keep the stamp, and the
// promise that no original is ever lost, on real temporary directories.
#include "core/transfer.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/history.h"
#include "core/names.h"
#include "core/operations.h"
#include "core/places.h"
#include "core/progress.h"
#include "platform/console/console.h"
#include "platform/console/headless.h"
#include "platform/console/pc_start.h"
#include "platform/files/safe_files.h"
#include "platform/files/system_calls.h"
#include "platform/process.h"
#include "platform/stream/backend.h"
#include "support/call_recorder.h"
#include "support/capture.h"
#include "support/fixture.h"
#include "support/snapshot.h"
#include "ui/progress_window.h"

namespace {

constexpr uid_t kNobody = 65534;

// Patterned bytes, so that a file cut short or taken from another patch never compares equal.
std::string Bytes(size_t size, char seed) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + i * 7 + i / 251);
  return text;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

mode_t Mode(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

bool IsSymlink(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Runs `action` and gives the number of the run-time error stop it ended with (0 when none). What
// the stop writes goes to a scratch file, not into the test's output.
int StopNumber(const std::function<void()>& action) {
  std::fflush(stdout);
  std::fflush(stderr);
  FILE* scratch = std::tmpfile();
  const int savedOut = dup(STDOUT_FILENO), savedErr = dup(STDERR_FILENO);
  dup2(fileno(scratch), STDOUT_FILENO);
  dup2(fileno(scratch), STDERR_FILENO);
  int number = 0;
  try {
    action();
  } catch (const ProgramExit& stop) {
    number = stop.code;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(savedOut, STDOUT_FILENO);
  dup2(savedErr, STDERR_FILENO);
  close(savedOut);
  close(savedErr);
  std::fclose(scratch);
  return number;
}

// Runs `action` in a child process, on a fresh headless console with the progress window drawn,
// and gives its stop number (0 for a normal end, 128 + signal when killed). `prepare` runs first
// in the child (dropping privileges, lowering limits).
int InChild(const std::function<void()>& prepare, const std::function<void()>& action) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    prepare();
    HeadlessStart();
    ShowProcessingBox();
    _exit(StopNumber(action));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Root ignores permission bits; the user nobody does not, nor does any other user, who stays.
void BecomeNobody() {
  if (getuid() != 0) return;
  if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(97);
}

bool MountTmpfs(const std::string& dir, const std::string& size) {
  MakeDirs(dir);
  return mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
}

struct TmpfsMount {
  std::string dir;
  bool mounted = false;
  TmpfsMount(const std::string& where, const std::string& size)
      : dir(where), mounted(MountTmpfs(where, size)) {}
  ~TmpfsMount() {
    if (mounted) umount2(dir.c_str(), MNT_DETACH);
  }
};

// The file system under every directory says it keeps its name changes in order (as XFS does),
// so that a restore is the one rename a test expects, whatever this machine's disk keeps.
void KeepNamesInOrder() {
  seam::sys.statfs = [](const char*, struct statfs* info) {
    *info = {};
    info->f_type = XFS_SUPER_MAGIC;
    return 0;
  };
}

// ext4 without a journal under every directory: no journal is listed for any device.
void WithoutAJournal() {
  seam::sys.statfs = [](const char*, struct statfs* info) {
    *info = {};
    info->f_type = EXT4_SUPER_MAGIC;
    return 0;
  };
  seam::sys.readlinkat = [](int, const char*, char*, size_t) -> ssize_t {
    errno = ENOENT;
    return -1;
  };
}

// Whether a link or a folder was made since the case began: a directory opened after it is one to
// flush.
bool linkMade = false;

// The file system under every directory keeps nothing in order (as ext2 and FAT), so that every
// flush of a file and of a directory is made.
void FlushEverything() {
  seam::sys.statfs = [](const char*, struct statfs* info) {
    *info = {};
    info->f_type = MSDOS_SUPER_MAGIC;
    return 0;
  };
}

// The names in a directory that a run left under a temporary name.
std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& name : ListDir(dir)) {
    if (name.rfind(".tlmenu.", 0) == 0) found.push_back(name);
  }
  return found;
}

// Names here may hold several dots and either separator; every name of the old examples gives
// the same result as before.
TEST(NamesTest, NamePartsAndUpperCase) {
  struct Case {
    std::string text, fileNamePart, beforeDot, upper;
  };
  const std::vector<Case> cases = {
      {"GAMES\\PIANO", "PIANO", "GAMES\\PIANO", "GAMES\\PIANO"},
      {"games/pno", "pno", "games/pno", "GAMES/PNO"},
      {"A\\B\\", "B\\", "A\\B\\", "A\\B\\"},
      {"", "", "", ""},
      {"PIANO.PAT", "PIANO.PAT", "PIANO", "PIANO.PAT"},
      {".PAT", ".PAT", "", ".PAT"},
      {"piano.v2.pat", "piano.v2.pat", "piano.v2", "PIANO.V2.PAT"},
      {"PIANO..V2", "PIANO..V2", "PIANO.", "PIANO..V2"},
      {"x\\y/z.pat", "z.pat", "x\\y/z", "X\\Y/Z.PAT"},
      {"\x82t\xE9{z}", "\x82t\xE9{z}", "\x82t\xE9{z}", "\x82T\xE9{Z}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FileNamePart(c.text), c.fileNamePart);
    EXPECT_EQ(NameBeforeDot(c.text), c.beforeDot);
    EXPECT_EQ(UpperCaseName(c.text), c.upper);
  }
}

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HeadlessStart();
    ShowProcessingBox();
    MakeDirs(dirs.backup);
    SetDirectories(dirs.collection, dirs.sound);
  }
  void TearDown() override { SetDirectories("", ""); }

  // The directories of one case of a table, made ready as SetUp makes the fixture's own.
  static PatchDirs ReadyDirs(const TempDir& fresh) {
    PatchDirs here(fresh);
    MakeDirs(here.backup);
    SetDirectories(here.collection, here.sound);
    ShowProcessingBox();
    return here;
  }

  // A file with its contents and an exact modification time.
  static void Put(const std::string& path, const std::string& contents, long seconds,
                  long nanoseconds = 0) {
    WriteFile(path, contents);
    SetMtime(path, seconds, nanoseconds);
  }
  std::string StatusLine() const { return RowText(12, 12, 48); }
  void ExpectNoTemporaries() const {
    EXPECT_EQ(Temporaries(dirs.midi), std::vector<std::string>{});
    EXPECT_EQ(Temporaries(dirs.backup), std::vector<std::string>{});
  }

  TempDir root;
  PatchDirs dirs{root};
  const std::string original = Bytes(5000, 'o');
  const std::string bright = Bytes(7000, 'b');
  const std::string soft = Bytes(3000, 's');
  static constexpr long kOld = 600000000;     // 1989
  static constexpr long kBright = 900000000;  // 1998
  static constexpr long kSoft = 1000000000;   // 2001
};

TEST_F(TransferTest, StatusLinesStandInTheWindowAsWritten) {
  Put(dirs.midi + "/acpiano.pat", original, kOld);
  MakeDirs(dirs.collection + "/GAMES");
  Put(dirs.collection + "/GAMES/pno.pat", bright, kBright);

  InstallPatch("GAMES\\pno", "acpiano");
  EXPECT_EQ(RowText(12, 10, 49), "║ Copying:        PNO  ->   ACPIANO    ║");
  for (int column = 12; column <= 46; ++column) EXPECT_EQ(CellAttribute(column, 12), 0x1F);

  RestorePatch("acpiano");
  EXPECT_EQ(RowText(12, 10, 49), "║ Restoring:    ACPIANO                ║");

  // A name longer than its ten columns is written whole.
  Put(dirs.midi + "/verylongname.pat", original, kOld);
  Put(dirs.collection + "/verylongsource.pat", bright, kBright);
  InstallPatch("verylongsource", "verylongname");
  EXPECT_EQ(RowText(12, 12, 52), "Copying: VERYLONGSOURCE  ->VERYLONGNAME  ");
}

// On a stream console (output not a terminal) a patch's status line is out before the patch's
// copy is made and before its installed name changes, so that the log of a run killed in the
// middle names the patch it was doing. Where flushes are needed (XFS's data), the backups of a
// batch come first, before any line.
struct OutputAtChange {
  static inline int outputFd = -1;
  static inline std::vector<std::string> seen;  // what had come out at each change
  static void Note() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(outputFd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
    seen.push_back(text);
  }
};

TEST_F(TransferTest, AStreamShowsEachStatusLineBeforeThePatchChanges) {
  for (const unsigned long type : {TMPFS_MAGIC, XFS_SUPER_MAGIC}) {
    SCOPED_TRACE(type == TMPFS_MAGIC ? "one pass (tmpfs)" : "in batches (xfs)");
    Put(dirs.midi + "/acpiano.pat", original, kOld);
    Put(dirs.collection + "/BRIGHT.pat", bright, kBright);
    int output[2];
    ASSERT_EQ(pipe2(output, O_NONBLOCK), 0);
    const int input = open("/dev/null", O_RDONLY);
    StartPcConsole(std::make_unique<StreamBackend>(input, output[1], StreamCharset::kAscii), 25);
    ShowProcessingBox();
    {
      CallRecorder recorder;
      OutputAtChange::outputFd = output[0];
      OutputAtChange::seen.clear();
      recorder.Fail(CallFault::On("linkat").Before(OutputAtChange::Note));
      recorder.Fail(CallFault::On("openat")
                        .PathHolds("/.tlmenu.")
                        .FlagsHold(O_CREAT)
                        .Before(OutputAtChange::Note));
      recorder.Fail(CallFault::On("renameat2").Before(OutputAtChange::Note));
      recorder.FileSystemType(type);
      InstallPatch("BRIGHT", "acpiano");
      RestorePatch("acpiano");
    }
    HeadlessStart();
    for (int fd : {input, output[0], output[1]}) close(fd);
    // The install links the backup, makes its copy and renames it into place; the restore renames
    // the backup.
    const std::vector<std::string>& seen = OutputAtChange::seen;
    ASSERT_EQ(seen.size(), 4u);
    const std::string line = "Copying:     BRIGHT  ->   ACPIANO\n";
    // One pass: the line before the backup. In batches: the backup first, then the line.
    const size_t lineAt = type == TMPFS_MAGIC ? 0 : 1;
    EXPECT_NE(seen[lineAt].find(line), std::string::npos) << seen[lineAt];
    if (lineAt == 1) {
      EXPECT_EQ(seen[0].find(line), std::string::npos) << seen[0];
    }
    EXPECT_EQ(seen[2], "");  // nothing more before the copy's rename
    EXPECT_NE(seen[3].find("Restoring:    ACPIANO\n"), std::string::npos) << seen[3];
    EXPECT_EQ(ReadFile(dirs.midi + "/acpiano.pat"), original);
  }
}

TEST_F(TransferTest, FirstInstallBacksUpOnceAndEveryCopyKeepsItsStamp) {
  Put(dirs.midi + "/acpiano.pat", original, kOld, 123456789);
  Put(dirs.collection + "/BRIGHT.pat", bright, kBright, 5);
  Put(dirs.collection + "/SOFT.pat", soft, kSoft, 999999999);
  const std::string installed = dirs.midi + "/acpiano.pat";
  const std::string backup = dirs.backup + "/acpiano.pat";

  InstallPatch("BRIGHT", "acpiano");
  EXPECT_EQ(ReadFile(backup), original);
  EXPECT_TRUE(SameTime(Mtime(backup), {kOld, 123456789}));
  EXPECT_EQ(ReadFile(installed), bright);
  EXPECT_TRUE(SameTime(Mtime(installed), {kBright, 5}));

  // Later installs leave the first backup as it is: it stays the original.
  InstallPatch("SOFT", "acpiano");
  EXPECT_EQ(ReadFile(backup), original);
  EXPECT_TRUE(SameTime(Mtime(backup), {kOld, 123456789}));
  EXPECT_EQ(ReadFile(installed), soft);
  EXPECT_TRUE(SameTime(Mtime(installed), {kSoft, 999999999}));

  RestorePatch("acpiano");
  EXPECT_EQ(ReadFile(installed), original);
  EXPECT_TRUE(SameTime(Mtime(installed), {kOld, 123456789}));
  EXPECT_FALSE(FileExists(backup));

  // After a restore the next install makes a new backup.
  InstallPatch("BRIGHT", "acpiano");
  EXPECT_EQ(ReadFile(backup), original);
  EXPECT_EQ(ReadFile(installed), bright);
  EXPECT_EQ(ListDir(dirs.midi), (std::vector<std::string>{"acpiano.pat", "backup"}));
  EXPECT_EQ(ListDir(dirs.backup), std::vector<std::string>{"acpiano.pat"});
}

// Sizes count in whole records of 128 bytes and stamps as DOS packs them (two-second steps).
TEST_F(TransferTest, AnAlreadyInstalledPatchIsPassedOverSilently) {
  struct Case {
    const char* name;
    size_t installedSize, sourceSize;
    long installedTime, sourceTime;
    bool copied;
    char installedFill = 'i';  // the collection patch is all 'c'
  };
  // Every time before 1980 packs to one stamp, every time after 2107 to another: the bytes decide.
  constexpr long k1970 = 86400, k1979 = 300000000, k2110 = 4450000000;
  const std::vector<Case> cases = {
      {"1000 and 1020 bytes, 7 records each", 1000, 1020, kBright, kBright, false},
      {"same size, same two-second step", 4096, 4096, kBright, kBright + 1, false},
      {"1000 and 1030 bytes, 7 and 8 records", 1000, 1030, kBright, kBright, true},
      {"same size, two seconds apart", 4096, 4096, kBright, kBright + 2, true},
      {"both of 1970, 7 records each, other bytes", 1000, 1020, k1970, k1970, true},
      {"1970 and 1979, same size, other bytes", 4096, 4096, k1970, k1979, true},
      {"both after 2107, other bytes", 4096, 4096, k2110, k2110 + 60, true},
      {"both of 1970, same bytes", 4096, 4096, k1970, k1979, false, 'c'},
      {"both of 1970, 7 records each, same bytes but for the length", 1000, 1020, k1970, k1970,
       true, 'c'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    const PatchDirs here = ReadyDirs(fresh);
    Put(here.midi + "/honky.pat", Bytes(c.installedSize, c.installedFill), c.installedTime);
    Put(here.collection + "/honky.pat", Bytes(c.sourceSize, 'c'), c.sourceTime);
    InstallPatch("honky", "honky");
    EXPECT_EQ(ReadFile(here.midi + "/honky.pat"),
              c.copied ? Bytes(c.sourceSize, 'c') : Bytes(c.installedSize, c.installedFill));
    EXPECT_EQ(FileExists(here.backup + "/honky.pat"), c.copied);
    EXPECT_EQ(StatusLine().find("Copying") != std::string::npos, c.copied);
  }
}

TEST_F(TransferTest, MissingPatchesAreSkippedWithoutAWord) {
  Put(dirs.midi + "/acpiano.pat", original, kOld);
  Put(dirs.collection + "/BRIGHT.pat", bright, kBright);
  InstallPatch("NOSUCH", "acpiano");
  InstallPatch("BRIGHT", "nosuch");
  RestorePatch("acpiano");  // no backup of it
  EXPECT_EQ(StatusLine(), std::string(37, ' '));
  EXPECT_EQ(ReadFile(dirs.midi + "/acpiano.pat"), original);
  EXPECT_EQ(ListDir(dirs.midi), (std::vector<std::string>{"acpiano.pat", "backup"}));
  EXPECT_EQ(ListDir(dirs.backup), std::vector<std::string>{});
}

TEST_F(TransferTest, CopiesOfEverySizeAreWholeAndCarryTheExactStamp) {
  for (size_t size : {0, 1, 127, 32763, 32764, 32765, 65528, 200001}) {
    SCOPED_TRACE(size);
    const std::string source = dirs.collection + "/s" + std::to_string(size) + ".pat";
    const std::string target = dirs.midi + "/t" + std::to_string(size) + ".pat";
    Put(source, Bytes(size, 'x'), kBright, 250000000);
    CopyFileKeepTime(source, target);
    EXPECT_EQ(ReadFile(target), Bytes(size, 'x'));
    EXPECT_TRUE(SameTime(Mtime(target), {kBright, 250000000}));
  }
  ExpectNoTemporaries();
}

// The new file takes the place of the old one with the old one's permission bits; a file new under
// its name has its source's.
TEST_F(TransferTest, ACopyKeepsThePermissionBitsOfWhatItReplaces) {
  Put(dirs.collection + "/BRIGHT.pat", bright, kBright);
  chmod((dirs.collection + "/BRIGHT.pat").c_str(), 0604);
  Put(dirs.midi + "/acpiano.pat", original, kOld);
  chmod((dirs.midi + "/acpiano.pat").c_str(), 0640);
  InstallPatch("BRIGHT", "acpiano");
  EXPECT_EQ(Mode(dirs.midi + "/acpiano.pat"), 0640u);
  CopyFileKeepTime(dirs.collection + "/BRIGHT.pat", dirs.midi + "/fresh.pat");
  EXPECT_EQ(Mode(dirs.midi + "/fresh.pat"), 0604u);
}

// Names are matched in any case, and every file keeps its own spelling: the installed patch is
// replaced under its name, its backup takes that name, and a restore brings it back so.
TEST_F(TransferTest, NamesInOtherCaseKeepTheirOwnSpelling) {
  Put(dirs.midi + "/AcPiano.PAT", original, kOld);
  Put(dirs.collection + "/bright.pat", bright, kBright);
  Put(dirs.collection + "/Soft.Pat", soft, kSoft);

  InstallPatch("BRIGHT", "ACPIANO");
  EXPECT_EQ(ListDir(dirs.midi), (std::vector<std::string>{"AcPiano.PAT", "backup"}));
  EXPECT_EQ(ReadFile(dirs.midi + "/AcPiano.PAT"), bright);
  EXPECT_EQ(ListDir(dirs.backup), std::vector<std::string>{"AcPiano.PAT"});

  InstallPatch("soft", "acpiano");
  EXPECT_EQ(ReadFile(dirs.midi + "/AcPiano.PAT"), soft);
  EXPECT_EQ(ListDir(dirs.backup), std::vector<std::string>{"AcPiano.PAT"});
  EXPECT_EQ(ReadFile(dirs.backup + "/AcPiano.PAT"), original);

  // With the installed patch gone, the restored one is created under the backup's spelling.
  ::remove((dirs.midi + "/AcPiano.PAT").c_str());
  RestorePatch("acpiano");
  EXPECT_EQ(ListDir(dirs.midi), (std::vector<std::string>{"AcPiano.PAT", "backup"}));
  EXPECT_EQ(ReadFile(dirs.midi + "/AcPiano.PAT"), original);
  EXPECT_EQ(ListDir(dirs.backup), std::vector<std::string>{});
}

// One name in two spellings, two installed files or two backups: which one is the patch, or its
// original, cannot be told, and an install or a restore would put one over the other (two backups
// restored one after the other over one patch lost the first original). Every file stays as it
// is, and the patch is passed over with both names.
TEST_F(TransferTest, ANameInTwoSpellingsLeavesBothFilesAsTheyAre) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // below midi/
    std::function<void()> action;
    std::string status, reason;
  };
  const std::vector<Case> cases = {
      {"two installed files, an install",
       {{"acpiano.pat", "lower"}, {"ACPIANO.PAT", "upper"}},
       [] { InstallPatch("BRIGHT", "acpiano"); },
       "Kept ACPIANO: two installed files    ",
       "ACPIANO kept: two installed files for ACPIANO in %midi: ACPIANO.PAT, acpiano.pat"},
      {"two installed files, a restore",
       {{"acpiano.pat", "lower"}, {"ACPIANO.PAT", "upper"}, {"backup/acpiano.pat", "original"}},
       [] { RestorePatch("ACPIANO"); },
       "Kept ACPIANO: two installed files    ",
       "ACPIANO not restored: two installed files for ACPIANO in %midi: ACPIANO.PAT, "
       "acpiano.pat"},
      {"two backups, a restore",
       {{"acpiano.pat", "bright"}, {"backup/ACPIANO.pat", "first"}, {"backup/acpiano.PAT", "2nd"}},
       [] { RestorePatch("acpiano"); },
       "Kept ACPIANO: two backups            ",
       "ACPIANO not restored: two backups for ACPIANO in %midi/backup: ACPIANO.pat, acpiano.PAT"},
      {"two backups, an install",
       {{"acpiano.pat", "soft"}, {"backup/ACPIANO.pat", "first"}, {"backup/acpiano.PAT", "2nd"}},
       [] { InstallPatch("BRIGHT", "acpiano"); },
       "Kept ACPIANO: two backups            ",
       "ACPIANO kept: two backups for ACPIANO in %midi/backup: ACPIANO.pat, acpiano.PAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    const PatchDirs here = ReadyDirs(fresh);
    Put(here.collection + "/BRIGHT.pat", bright, kBright);
    for (const auto& [name, contents] : c.files) Put(here.midi + "/" + name, contents, kOld);
    const TreeSnapshot before = Snapshot(fresh.path());
    const Stop stop = CaptureStop(c.action);
    EXPECT_FALSE(stop.stopped);
    EXPECT_EQ(StatusLine(), c.status);
    EXPECT_EQ(Snapshot(fresh.path()), before);
    std::string reason = c.reason;
    reason.replace(reason.find("%midi"), 5, here.midi);
    EXPECT_NE(stop.err.find("tlmenu: " + reason + ", passed over\n"), std::string::npos)
        << stop.err;
  }
}

TEST_F(TransferTest, ACollectionNameMayNameAPatchInASubdirectory) {
  for (const char* name : {"GAMES\\PNO", "games/pno", "Games\\Deeper\\pno"}) {
    SCOPED_TRACE(name);
    MakeDirs(dirs.collection + "/games/deeper");
    Put(dirs.collection + "/games/pno.pat", bright, kBright);
    Put(dirs.collection + "/games/deeper/pno.pat", bright, kBright);
    Put(dirs.midi + "/acpiano.pat", original, kOld);
    InstallPatch(name, "acpiano");
    EXPECT_EQ(ReadFile(dirs.midi + "/acpiano.pat"), bright);
    EXPECT_EQ(StatusLine(), "Copying:        PNO  ->   ACPIANO    ");
    RestorePatch("acpiano");
  }
}

// A run that stopped between the backup and the copy leaves the two names on one file. A rename
// between them would do nothing; the restore still ends with the backup gone, and an install
// still finds its backup.
TEST_F(TransferTest, BackupAndInstalledPatchAsTwoNamesOfOneFile) {
  Put(dirs.midi + "/acpiano.pat", original, kOld);
  Put(dirs.collection + "/BRIGHT.pat", bright, kBright);
  // A rename between two names of one file does nothing and keeps both, whether the restore is
  // one rename or goes through a temporary.
  for (const unsigned long type : {XFS_SUPER_MAGIC, MSDOS_SUPER_MAGIC}) {
    SCOPED_TRACE(type == XFS_SUPER_MAGIC ? "names kept in order" : "names not kept in order");
    ASSERT_EQ(link((dirs.midi + "/acpiano.pat").c_str(), (dirs.backup + "/acpiano.pat").c_str()),
              0);
    CallRecorder recorder;
    recorder.FileSystemType(type);
    RestorePatch("acpiano");
    EXPECT_EQ(ReadFile(dirs.midi + "/acpiano.pat"), original);
    EXPECT_EQ(ListDir(dirs.backup), std::vector<std::string>{});
    EXPECT_EQ(Temporaries(dirs.midi), std::vector<std::string>{});
  }

  ASSERT_EQ(link((dirs.midi + "/acpiano.pat").c_str(), (dirs.backup + "/acpiano.pat").c_str()), 0);
  InstallPatch("BRIGHT", "acpiano");
  EXPECT_EQ(ReadFile(dirs.midi + "/acpiano.pat"), bright);
  EXPECT_EQ(ReadFile(dirs.backup + "/acpiano.pat"), original);
}

// An installed patch that is a symbolic link is backed up by what it holds, and the link itself is
// replaced: the file it pointed to is never written.
TEST_F(TransferTest, ASymbolicallyLinkedPatchIsBackedUpByItsContent) {
  MakeDirs(root / "shared");
  const std::string shared = root / "shared/grand.pat";
  Put(shared, original, kOld, 42);
  ASSERT_EQ(symlink("../../shared/grand.pat", (dirs.midi + "/acpiano.pat").c_str()), 0);
  Put(dirs.collection + "/BRIGHT.pat", bright, kBright);

  InstallPatch("BRIGHT", "acpiano");
  const std::string backup = dirs.backup + "/acpiano.pat";
  EXPECT_FALSE(IsSymlink(backup));
  EXPECT_EQ(ReadFile(backup), original);
  EXPECT_TRUE(SameTime(Mtime(backup), {kOld, 42}));
  EXPECT_FALSE(IsSymlink(dirs.midi + "/acpiano.pat"));
  EXPECT_EQ(ReadFile(dirs.midi + "/acpiano.pat"), bright);
  EXPECT_EQ(ReadFile(shared), original);
  EXPECT_TRUE(SameTime(Mtime(shared), {kOld, 42}));
  ExpectNoTemporaries();
}

// With the backup directory on another file system no link can be made: the backup is a flushed
// copy with the original's stamp and bits, and a restore copies it back before erasing it.
TEST_F(TransferTest, ABackupDirectoryOnAnotherFileSystemGetsWholeCopies) {
  TmpfsMount other(root / "other", "4m");
  if (!other.mounted) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  ASSERT_EQ(rmdir(dirs.backup.c_str()), 0);
  ASSERT_EQ(symlink(other.dir.c_str(), dirs.backup.c_str()), 0);
  Put(dirs.midi + "/acpiano.pat", original, kOld, 77);
  chmod((dirs.midi + "/acpiano.pat").c_str(), 0600);
  Put(dirs.collection + "/BRIGHT.pat", bright, kBright);

  InstallPatch("BRIGHT", "acpiano");
  EXPECT_EQ(ReadFile(other.dir + "/acpiano.pat"), original);
  EXPECT_TRUE(SameTime(Mtime(other.dir + "/acpiano.pat"), {kOld, 77}));
  EXPECT_EQ(Mode(other.dir + "/acpiano.pat"), 0600u);
  EXPECT_EQ(ReadFile(dirs.midi + "/acpiano.pat"), bright);

  RestorePatch("acpiano");
  EXPECT_EQ(ReadFile(dirs.midi + "/acpiano.pat"), original);
  EXPECT_TRUE(SameTime(Mtime(dirs.midi + "/acpiano.pat"), {kOld, 77}));
  EXPECT_EQ(ListDir(other.dir), std::vector<std::string>{});
  ExpectNoTemporaries();
}

// A run whose backup directory was missing at its start holds no lock. Another run's start-up may
// make the directory meanwhile, with a backup in it that it goes on to use: this run then makes no
// backup there and takes none away, to its end.
TEST_F(TransferTest, ABackupDirectoryMadeMeanwhileIsLeftToTheRunThatLocksIt) {
  struct Case {
    const char* name;
    bool install;  // else a restore
    bool backupInIt;
  };
  for (const Case& c : {Case{"an install", true, false}, Case{"a restore", false, true}}) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    const PatchDirs here = ReadyDirs(fresh);
    ASSERT_EQ(rmdir(here.backup.c_str()), 0);
    Put(here.midi + "/acpiano.pat", original, kOld);
    Put(here.collection + "/BRIGHT.pat", bright, kBright);
    const std::string backup = here.backup + "/acpiano.pat";
    Stop stop;
    {
      CallRecorder recorder;
      // Just after this run found no directory to lock.
      recorder.Fail(CallFault::On("openat").PathHolds("/midi/backup").Only(1).AfterCall([&](auto&) {
        MakeDirs(here.backup);
        if (c.backupInIt) Put(backup, "the other run's backup", kOld);
      }));
      stop = CaptureStop([&] {
        if (c.install) {
          InstallPatch("BRIGHT", "acpiano");
        } else {
          RestorePatch("acpiano");
        }
      });
    }
    EXPECT_FALSE(stop.stopped) << stop.err;
    EXPECT_EQ(ReadFile(here.midi + "/acpiano.pat"), original);
    EXPECT_EQ(ListDir(here.backup),
              c.backupInIt ? std::vector<std::string>{"acpiano.pat"} : std::vector<std::string>{});
    ExpectNoTemporaries();
  }
}

// A placeholder of ours in `dir` (".tlmenu.<pid>-<number>-..."), by the path a call was given.
bool IsPlaceholderIn(const std::string& path, const std::string& dir) {
  const std::string prefix = RecordedPath(dir) + "/.tlmenu.";
  if (path.rfind(prefix, 0) != 0) return false;
  const size_t separator = path.find_first_not_of("0123456789", prefix.size());
  return separator != prefix.size() && separator < path.size() && path[separator] == '-';
}

// On exFAT a backup directory that holds nothing is grown past the next cluster and emptied again
// before its first backup is made, so that its chain of clusters is on the disk before any
// original is in it; the history folder is given its chain before its first run's folder, and the
// working folder before its first temporary or mark.
TEST_F(TransferTest, AnEmptyBackupDirectoryIsGivenItsChainBeforeItsFirstBackup) {
  Put(dirs.midi + "/acpiano.pat", original, kOld);
  Put(dirs.collection + "/BRIGHT.pat", bright, kBright);
  const std::string history = dirs.backup + "/history";
  std::vector<RecordedCall> calls;
  {
    CallRecorder recorder;
    recorder.FileSystemType(EXFAT_SUPER_MAGIC);
    recorder.Fail(CallFault::On("linkat").Error(EPERM));
    InstallPatch("BRIGHT", "acpiano");
    calls = recorder.Calls();
  }
  EXPECT_EQ(ReadFile(dirs.backup + "/acpiano.pat"), original);
  EXPECT_EQ(ReadFile(dirs.midi + "/acpiano.pat"), bright);
  for (const std::string& folder : {dirs.backup, history, dirs.backup + "/.tlmenu.work"}) {
    SCOPED_TRACE(folder);
    const std::string dir = RecordedPath(folder);
    size_t made = 0, lastRemoval = 0, flush = 0, worth = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
      const RecordedCall& call = calls[i];
      if (call.name == "openat" && IsPlaceholderIn(call.path, folder)) ++made;
      if (call.name == "unlinkat" && IsPlaceholderIn(call.path, folder)) lastRemoval = i;
      if (call.name == "fsync" && call.path == dir && lastRemoval != 0 && flush == 0) flush = i;
      // A name made there: a backup, its temporary or mark, a working folder, a run's folder.
      const bool makes = (call.name == "openat" && (call.flags & O_CREAT) != 0) ||
                         call.name == "mkdirat" || call.name == "linkat" ||
                         call.name == "renameat2";
      const std::string& name =
          call.name == "openat" || call.name == "mkdirat" ? call.path : call.path2;
      const bool ofWorth = makes && name.rfind(dir + "/", 0) == 0 &&
                           name.find('/', dir.size() + 1) == std::string::npos &&
                           !IsPlaceholderIn(name, folder);
      if (ofWorth && worth == 0) worth = i;
    }
    EXPECT_GT(made, 2u);
    ASSERT_NE(worth, 0u) << CallLines(calls);
    EXPECT_LT(lastRemoval, worth) << CallLines(calls);
    EXPECT_NE(flush, 0u);
    EXPECT_LT(flush, worth) << "the emptied folder is not flushed before its first name of worth";
    EXPECT_EQ(Temporaries(folder), std::vector<std::string>{});
  }
}

// The chain is given only to a backup directory that holds nothing a cut of it could take: no
// backup, and a history of records without kept versions. Placeholders that a cut left are removed
// at the next start; a forcing that cannot take (a full disk) leaves the run going as before.
TEST_F(TransferTest, OnlyABackupDirectoryThatHoldsNothingIsGivenItsChain) {
  const std::string leftover = ".tlmenu.99999-0-" + std::string(200, 'x');
  struct Case {
    const char* what;
    std::function<void(const PatchDirs&)> before;
    bool tried;  // placeholders made (or tried) in backup/
    bool fullDisk = false;
  };
  const std::vector<Case> cases = {
      {"an empty directory", [](const PatchDirs&) {}, true},
      {"a backup in it",
       [](const PatchDirs& d) { WriteFile(d.backup + "/honky.pat", "honky's original"); }, false},
      {"a kept version in the history",
       [](const PatchDirs& d) {
         MakeDirs(d.backup + "/history/1");
         WriteFile(d.backup + "/history/1/journal", "tlmenu history 1\n");
         WriteFile(d.backup + "/history/1/1.honky.pat", "a hand edit");
       },
       false},
      {"records alone in the history",
       [](const PatchDirs& d) {
         MakeDirs(d.backup + "/history/1");
         WriteFile(d.backup + "/history/1/journal", "tlmenu history 1\n");
       },
       true},
      {"placeholders that a cut left",
       [&](const PatchDirs& d) {
         MakeDirs(d.backup + "/history");
         WriteFile(d.backup + "/" + leftover, "");
         WriteFile(d.backup + "/history/" + leftover, "");
       },
       true},
      {"a full disk for the placeholders", [](const PatchDirs&) {}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir fresh;
    const PatchDirs here = ReadyDirs(fresh);
    Put(here.midi + "/acpiano.pat", original, kOld);
    Put(here.collection + "/BRIGHT.pat", bright, kBright);
    c.before(here);
    bool tried = false;
    Stop stop;
    {
      CallRecorder recorder;
      recorder.FileSystemType(EXFAT_SUPER_MAGIC);
      recorder.Fail(CallFault::On("linkat").Error(EPERM));
      if (c.fullDisk) recorder.Fail(CallFault::On("openat").PathHolds("-0-xxx").Error(ENOSPC));
      stop = CaptureStop([] { InstallPatch("BRIGHT", "acpiano"); });
      for (const RecordedCall& call : recorder.Calls())
        tried = tried || (call.name == "openat" && IsPlaceholderIn(call.path, here.backup));
    }
    EXPECT_FALSE(stop.stopped) << stop.err;
    EXPECT_EQ(stop.err, "");
    EXPECT_EQ(tried, c.tried);
    EXPECT_EQ(ReadFile(here.backup + "/acpiano.pat"), original);
    EXPECT_EQ(ReadFile(here.midi + "/acpiano.pat"), bright);
    EXPECT_EQ(Temporaries(here.backup), std::vector<std::string>{});
    EXPECT_EQ(Temporaries(here.backup + "/history"), std::vector<std::string>{});
  }
}

// When the search for the backup says neither "found" nor "no such file", or something that is no
// file holds the backup's name, no backup can be made and the installed patch stays as it is.
TEST_F(TransferTest, NoPlaceForTheBackupLeavesTheInstalledPatchAlone) {
  struct Case {
    const char* name;
    std::function<void(const PatchDirs&)> spoil;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"backup directory missing", [](const PatchDirs& d) { rmdir(d.backup.c_str()); },
       "Kept ACPIANO: no backup directory    "},
      {"a plain file named backup",
       [](const PatchDirs& d) {
         rmdir(d.backup.c_str());
         WriteFile(d.backup, "not a directory");
       },
       "Kept ACPIANO: backup dir is a file   "},
      {"a directory under the backup's name",
       [](const PatchDirs& d) { MakeDirs(d.backup + "/acpiano.pat"); },
       "Kept ACPIANO: backup name in use     "},
      {"a dangling link under the backup's name",
       [](const PatchDirs& d) { symlink("nowhere.pat", (d.backup + "/acpiano.pat").c_str()); },
       "Kept ACPIANO: backup name in use     "},
      // Taken as the backup, the link would see the original replaced through it.
      {"a link to the installed patch under the backup's name",
       [](const PatchDirs& d) { symlink("../acpiano.pat", (d.backup + "/acpiano.pat").c_str()); },
       "Kept ACPIANO: backup name in use     "},
      // Names match in any case: what holds the name in another spelling holds it too.
      {"a directory under the backup's name, spelled otherwise",
       [](const PatchDirs& d) { MakeDirs(d.backup + "/ACPIANO.PAT"); },
       "Kept ACPIANO: backup name in use     "},
      {"a FIFO under the backup's name, spelled otherwise",
       [](const PatchDirs& d) { mkfifo((d.backup + "/AcPiano.pat").c_str(), 0644); },
       "Kept ACPIANO: backup name in use     "},
      {"a dangling link under the backup's name, spelled otherwise",
       [](const PatchDirs& d) { symlink("nowhere.pat", (d.backup + "/ACPIANO.PAT").c_str()); },
       "Kept ACPIANO: backup name in use     "},
      {"a link to a directory under the backup's name, spelled otherwise",
       [](const PatchDirs& d) { symlink(".", (d.backup + "/ACPIANO.PAT").c_str()); },
       "Kept ACPIANO: backup name in use     "},
      {"a link to another file, spelled otherwise",
       [](const PatchDirs& d) {
         WriteFile(d.backup + "/elsewhere", "some file");
         symlink("elsewhere", (d.backup + "/ACPIANO.PAT").c_str());
       },
       "Kept ACPIANO: backup name in use     "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    const PatchDirs here = ReadyDirs(fresh);
    Put(here.midi + "/acpiano.pat", original, kOld);
    Put(here.collection + "/BRIGHT.pat", bright, kBright);
    c.spoil(here);
    const Stop stop = CaptureStop([] { InstallPatch("BRIGHT", "acpiano"); });
    EXPECT_FALSE(stop.stopped);
    EXPECT_EQ(StatusLine(), c.status);
    EXPECT_EQ(ReadFile(here.midi + "/acpiano.pat"), original);
    EXPECT_TRUE(SameTime(Mtime(here.midi + "/acpiano.pat"), {kOld, 0}));
    EXPECT_EQ(Temporaries(here.midi), std::vector<std::string>{});
    EXPECT_NE(stop.err.find("tlmenu: ACPIANO kept: "), std::string::npos) << stop.err;
    EXPECT_NE(stop.err.find(", passed over\n"), std::string::npos) << stop.err;
  }
}

// What appears under the backup's name after the plan looked and before the backup is made (another
// program at work in backup/): a file there is a backup all the same, anything else keeps the
// installed patch as it is, whether the backup was to be a link or a copy.
TEST_F(TransferTest, WhatTakesTheBackupsNameMeanwhileDecidesAsThePlanWould) {
  struct Case {
    const char* name;
    bool linksRefused;
    bool aFile;  // a backup file, or a directory
  };
  const std::vector<Case> cases = {
      {"a directory, by link", false, false},
      {"a directory, by copy", true, false},
      {"a backup file, by link", false, true},
      {"a backup file, by copy", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    const PatchDirs here = ReadyDirs(fresh);
    Put(here.midi + "/acpiano.pat", original, kOld);
    Put(here.collection + "/BRIGHT.pat", bright, kBright);
    const std::string backupName = here.backup + "/acpiano.pat";
    CallRecorder recorder;
    if (c.linksRefused) recorder.Fail(CallFault::On("linkat").Error(EXDEV));
    const std::string placing = c.linksRefused ? "renameat2" : "linkat";
    recorder.Fail(CallFault::On(placing).PathIs(RecordedPath(backupName)).Only(1).Before([&] {
      if (c.aFile) {
        WriteFile(backupName, "another run's backup");
      } else {
        MakeDirs(backupName);
      }
    }));
    const Stop stop = CaptureStop([] { InstallPatch("BRIGHT", "acpiano"); });
    EXPECT_FALSE(stop.stopped);
    EXPECT_EQ(Temporaries(here.midi), std::vector<std::string>{});
    EXPECT_EQ(Temporaries(here.backup), std::vector<std::string>{});
    if (c.aFile) {
      EXPECT_EQ(ReadFile(here.midi + "/acpiano.pat"), bright);
      EXPECT_EQ(ReadFile(backupName), "another run's backup");
    } else {
      EXPECT_EQ(ReadFile(here.midi + "/acpiano.pat"), original);
      EXPECT_EQ(StatusLine(), "Kept ACPIANO: backup name in use     ");
      EXPECT_NE(stop.err.find("tlmenu: ACPIANO kept: backup name in use: "), std::string::npos)
          << stop.err;
    }
  }
}

// A FIFO put under the collection patch's name after the plan saw the file neither holds the open
// (no writer ever comes) nor passes for an empty patch: the install stops before anything changes.
TEST_F(TransferTest, AFifoSwappedInBeforeTheCopyOpensItStopsTheInstall) {
  Put(dirs.midi + "/acpiano.pat", original, kOld);
  Put(dirs.collection + "/BRIGHT.pat", bright, kBright);
  const std::string source = dirs.collection + "/BRIGHT.pat";
  CallRecorder recorder;
  recorder.Fail(CallFault::On("openat").PathIs(RecordedPath(source)).Only(1).Before([&] {
    ::unlink(source.c_str());
    ASSERT_EQ(::mkfifo(source.c_str(), 0644), 0);
  }));
  const Stop stop = CaptureStop([] { InstallPatch("BRIGHT", "acpiano"); });
  EXPECT_EQ(stop.code, 5);
  EXPECT_NE(stop.err.find("open " + RecordedPath(source)), std::string::npos) << stop.err;
  EXPECT_EQ(ReadFile(dirs.midi + "/acpiano.pat"), original);
  EXPECT_EQ(Temporaries(dirs.midi), std::vector<std::string>{});
}

// A close can be the first to tell of a failed write (a network file system writes back then):
// a copy whose close fails takes no name, and the installed patch stays as it was.
TEST_F(TransferTest, ACopyWhoseCloseFailsReplacesNothing) {
  for (const bool flushed : {false, true}) {
    SCOPED_TRACE(flushed ? "flushed before its rename" : "renamed without a flush");
    TempDir fresh;
    const PatchDirs here = ReadyDirs(fresh);
    Put(here.midi + "/acpiano.pat", original, kOld);
    Put(here.collection + "/BRIGHT.pat", bright, kBright);
    seam::SystemCallsRestorer restore;
    if (flushed) {
      FlushEverything();
    } else {
      KeepNamesInOrder();
    }
    CallRecorder recorder;
    recorder.Fail(CallFault::On("close").PathHolds(".tlmenu.").AfterTheCall().Error(EIO));
    const Stop stop = CaptureStop([] { InstallPatch("BRIGHT", "acpiano"); });
    EXPECT_EQ(stop.code, 152) << stop.err;
    EXPECT_NE(stop.err.find("close "), std::string::npos) << stop.err;
    EXPECT_EQ(ReadFile(here.midi + "/acpiano.pat"), original);
    EXPECT_EQ(Temporaries(here.midi), std::vector<std::string>{});
  }
}

// A temporary of this process's id that the run's clean-up could not remove (its removal refused
// once) is this run's own by name, never open: the copy takes its place and goes on. Beside the
// installed patch, and in the working folder in backup/ of a file system without a journal.
TEST_F(TransferTest, ATemporaryOfOurIdLeftByTheCleanUpIsReplaced) {
  for (const bool withoutJournal : {false, true}) {
    SCOPED_TRACE(withoutJournal ? "in the working folder" : "beside the installed patch");
    TempDir fresh;
    PatchDirs here{fresh};
    MakeDirs(here.backup);
    MakeDirs(here.collection);
    SetDirectories(here.collection, here.sound);
    Put(here.midi + "/acpiano.pat", original, kOld);
    Put(here.collection + "/BRIGHT.pat", bright, kBright);
    const std::string folder = withoutJournal ? here.backup + "/.tlmenu.work" : here.midi;
    MakeDirs(folder);
    const std::string left = folder + "/.tlmenu." + std::to_string(getpid()) + ".acpiano.pat";
    WriteFile(left, "partial");
    CallRecorder recorder;
    if (withoutJournal) {
      recorder.FileSystemType(EXT4_SUPER_MAGIC);
      recorder.Fail(CallFault::On("readlinkat").Error(ENOENT));  // no journal listed
    } else {
      KeepNamesInOrder();
    }
    recorder.Fail(CallFault::On("unlinkat").PathIs(RecordedPath(left)).Only(1).Error(EBUSY));
    const Stop stop = CaptureStop([] { InstallPatch("BRIGHT", "acpiano"); });
    EXPECT_FALSE(stop.stopped) << stop.err;
    EXPECT_EQ(ReadFile(here.midi + "/acpiano.pat"), bright);
    EXPECT_EQ(ReadFile(here.backup + "/acpiano.pat"), original);
    EXPECT_EQ(Temporaries(here.midi), std::vector<std::string>{});
    EXPECT_EQ(ListDir(here.backup), std::vector<std::string>{"acpiano.pat"});
  }
}

// A restore takes only a regular file as the backup: a link under the backup's name is not
// renamed into the installed patch's place, and both stay as they are.
TEST_F(TransferTest, ARestoreTakesOnlyARegularFileAsTheBackup) {
  const std::vector<std::string> targets = {"../acpiano.pat", "elsewhere"};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    TempDir fresh;
    const PatchDirs here = ReadyDirs(fresh);
    Put(here.midi + "/acpiano.pat", bright, kBright);
    WriteFile(here.backup + "/elsewhere", original);
    symlink(target.c_str(), (here.backup + "/acpiano.pat").c_str());
    const Stop stop = CaptureStop([] { RestorePatch("acpiano"); });
    EXPECT_FALSE(stop.stopped);
    EXPECT_EQ(StatusLine(), "Kept ACPIANO: backup name in use     ");
    EXPECT_EQ(ReadFile(here.midi + "/acpiano.pat"), bright);
    struct stat info;
    ASSERT_EQ(lstat((here.backup + "/acpiano.pat").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_NE(stop.err.find("ACPIANO not restored: backup name in use: "), std::string::npos)
        << stop.err;
    EXPECT_NE(stop.err.find("acpiano.pat is a symbolic link to " + target + ", passed over"),
              std::string::npos)
        << stop.err;
  }
}

// The collection is only read: read-only files in a read-only directory install normally. A
// read-only installed patch ends the run with access denied (5) before anything changes, for an
// install and a restore alike. Run as nobody, since root ignores permission bits.
TEST_F(TransferTest, PermissionBitsCountAsTheyDidOnDos) {
  chmod(root.path().c_str(), 0755);
  Put(dirs.collection + "/BRIGHT.pat", bright, kBright);
  Put(dirs.midi + "/acpiano.pat", original, kOld);
  Put(dirs.midi + "/honky.pat", original, kOld);
  Put(dirs.backup + "/honky.pat", soft, kSoft);
  ChownTree(dirs.sound, kNobody);
  chmod((dirs.collection + "/BRIGHT.pat").c_str(), 0444);
  chmod(dirs.collection.c_str(), 0555);

  EXPECT_EQ(InChild(BecomeNobody, [] { InstallPatch("BRIGHT", "acpiano"); }), 0);
  EXPECT_EQ(ReadFile(dirs.midi + "/acpiano.pat"), bright);
  EXPECT_EQ(ReadFile(dirs.backup + "/acpiano.pat"), original);

  RestorePatch("acpiano");
  chmod((dirs.midi + "/acpiano.pat").c_str(), 0444);
  chmod((dirs.midi + "/honky.pat").c_str(), 0444);
  EXPECT_EQ(InChild(BecomeNobody, [] { InstallPatch("BRIGHT", "acpiano"); }), 5);
  EXPECT_EQ(InChild(BecomeNobody, [] { RestorePatch("honky"); }), 5);
  EXPECT_EQ(ReadFile(dirs.midi + "/acpiano.pat"), original);
  EXPECT_TRUE(SameTime(Mtime(dirs.midi + "/acpiano.pat"), {kOld, 0}));
  EXPECT_FALSE(FileExists(dirs.backup + "/acpiano.pat"));
  EXPECT_EQ(ReadFile(dirs.midi + "/honky.pat"), original);
  EXPECT_EQ(ReadFile(dirs.backup + "/honky.pat"), soft);
  chmod(dirs.collection.c_str(), 0755);
  ExpectNoTemporaries();
}

// A patch that no one may write is read-only for the superuser too, as DOS's read-only attribute
// was for everyone: the install and the restore stop with access denied (5) before the patch or
// its backup changes. One that someone may write, the superuser may replace. Run with the
// superuser's ids as the file services see them, whoever runs the test.
void BecomeSuperuserToTheFileServices() {
  seam::sys.getuid = [] { return uid_t{0}; };
  seam::sys.geteuid = [] { return uid_t{0}; };
}

TEST_F(TransferTest, APatchNoOneMayWriteIsReadOnlyForTheSuperuserToo) {
  struct Case {
    const char* name;
    mode_t mode;
    bool restore;
    int stop;
  };
  const std::vector<Case> cases = {
      {"install over 0444", 0444, false, 5}, {"install over 0555", 0555, false, 5},
      {"restore over 0444", 0444, true, 5},  {"install over 0464", 0464, false, 0},
      {"restore over 0644", 0644, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    const PatchDirs here = ReadyDirs(fresh);
    Put(here.collection + "/BRIGHT.pat", bright, kBright);
    Put(here.midi + "/acpiano.pat", original, kOld);
    if (c.restore) Put(here.backup + "/acpiano.pat", soft, kSoft);
    chmod((here.midi + "/acpiano.pat").c_str(), c.mode);
    const int stop = InChild(BecomeSuperuserToTheFileServices, [&] {
      if (c.restore) {
        RestorePatch("acpiano");
      } else {
        InstallPatch("BRIGHT", "acpiano");
      }
    });
    EXPECT_EQ(stop, c.stop);
    const std::string now = ReadFile(here.midi + "/acpiano.pat");
    if (c.stop != 0) {
      EXPECT_EQ(now, original);
      EXPECT_TRUE(SameTime(Mtime(here.midi + "/acpiano.pat"), {kOld, 0}));
      EXPECT_EQ(FileExists(here.backup + "/acpiano.pat"), c.restore);
      if (c.restore) {
        EXPECT_EQ(ReadFile(here.backup + "/acpiano.pat"), soft);
      }
    } else {
      EXPECT_EQ(now, c.restore ? soft : bright);
    }
  }
}

// A disk that fills in the middle of a copy still ends the run with the disk write error (101),
// but the installed patch is as it was, its backup is whole, and no partial file is left.
TEST_F(TransferTest, AFullDiskStopsTheRunWithNothingLost) {
  const std::string big = Bytes(300000, 'B');
  struct Case {
    const char* name;
    bool needsTmpfs;
    std::string tmpfsPlace;  // relative to the test root
    std::function<void()> prepare;
  };
  const std::vector<Case> cases = {
      {"file size limit", false, "",
       [] {
         IgnoreFileSizeSignal();
         rlimit limit{100000, 100000};
         setrlimit(RLIMIT_FSIZE, &limit);
       }},
      {"small tmpfs holding the sound directory", true, "wavehome", [] {}},
      {"small tmpfs holding only the backup directory", true, "wavehome/midi/backup", [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    PatchDirs here(fresh);
    std::unique_ptr<TmpfsMount> disk;
    if (c.needsTmpfs) {
      disk = std::make_unique<TmpfsMount>(fresh / c.tmpfsPlace, "200k");
      if (!disk->mounted) {
        std::printf("skipped: cannot mount a tmpfs here (needs root)\n");
        continue;
      }
      MakeDirs(here.midi);
    }
    MakeDirs(here.backup);
    SetDirectories(here.collection, here.sound);
    // The original fills most of the small disk, so that a copy of it cannot fit either.
    const std::string grand =
        Bytes(c.tmpfsPlace.find("backup") != std::string::npos ? 250000 : 80000, 'g');
    Put(here.midi + "/acpiano.pat", grand, kOld);
    Put(here.collection + "/BIG.pat", big, kBright);
    EXPECT_EQ(InChild(c.prepare, [] { InstallPatch("BIG", "acpiano"); }), 101);
    EXPECT_EQ(ReadFile(here.midi + "/acpiano.pat"), grand);
    EXPECT_TRUE(SameTime(Mtime(here.midi + "/acpiano.pat"), {kOld, 0}));
    const std::vector<std::string> backups = ListDir(here.backup);
    if (!backups.empty()) {
      EXPECT_EQ(backups, std::vector<std::string>{"acpiano.pat"});
      EXPECT_EQ(ReadFile(here.backup + "/acpiano.pat"), grand);
    }
    EXPECT_EQ(Temporaries(here.midi), std::vector<std::string>{});
    EXPECT_EQ(Temporaries(here.backup), std::vector<std::string>{});
  }
}

// A system call that fails in the middle of an install ends the run with its DOS number: the
// installed patch is as it was, a backup made before the failure is whole, no temporary is left.
// The failures come through the platform's table of system calls; a read or a write fails the
// same whether the kernel's copy or the buffer does the work.
TEST_F(TransferTest, AFailingSystemCallStopsTheInstallWithNothingLost) {
  struct Case {
    const char* name;
    void (*fail)();
    int stop;
  };
  const std::vector<Case> cases = {
      {"the collection patch cannot be read",
       [] {
         seam::sys.read = [](int, void*, size_t) -> ssize_t { return errno = EIO, -1; };
         seam::sys.copy_file_range = [](int, off_t*, int, off_t*, size_t, unsigned) -> ssize_t {
           return errno = EIO, -1;
         };
       },
       152},
      {"the disk is full",
       [] {
         seam::sys.write = [](int, const void*, size_t) -> ssize_t { return errno = ENOSPC, -1; };
         seam::sys.copy_file_range = [](int, off_t*, int, off_t*, size_t, unsigned) -> ssize_t {
           return errno = ENOSPC, -1;
         };
       },
       101},
      // The first file a run creates is its temporary: a full quota refuses it.
      {"the quota allows no new file",
       [] {
         seam::sys.openat = [](int dir, const char* path, int flags, mode_t mode) {
           return (flags & O_CREAT) != 0 ? (errno = EDQUOT, -1) : ::openat(dir, path, flags, mode);
         };
       },
       101},
      {"the rename into place meets a read-only file system",
       [] {
         seam::sys.renameat2 = [](int, const char*, int, const char*, unsigned) {
           return errno = EROFS, -1;
         };
       },
       150},
      {"the backup's link fails",
       [] {
         seam::sys.linkat = [](int, const char*, int, const char*, int) { return errno = EIO, -1; };
       },
       152},
      // Where nothing is kept in order every flush counts, and one that fails is a failed write.
      {"the flush of the new patch fails",
       [] {
         FlushEverything();
         seam::sys.fsync = [](int fd) {
           struct stat info {};
           fstat(fd, &info);
           return S_ISREG(info.st_mode) ? (errno = EIO, -1) : ::fsync(fd);
         };
       },
       152},
      // The directory is opened to be flushed: an open that fails is that flush's failure. The
      // first flush of a directory comes after the history's folder is made (its name flushed in
      // backup/) or after the backup's link.
      {"the backup directory cannot be opened to be flushed",
       [] {
         FlushEverything();
         linkMade = false;
         seam::sys.linkat = [](int fromDir, const char* from, int toDir, const char* to,
                               int flags) {
           linkMade = true;
           return ::linkat(fromDir, from, toDir, to, flags);
         };
         seam::sys.mkdirat = [](int dir, const char* path, mode_t mode) {
           linkMade = true;
           return ::mkdirat(dir, path, mode);
         };
         seam::sys.openat = [](int dir, const char* path, int flags, mode_t mode) {
           return linkMade && (flags & O_DIRECTORY) != 0 ? (errno = EIO, -1)
                                                         : ::openat(dir, path, flags, mode);
         };
       },
       152},
      {"the flush of the backup directory fails",
       [] {
         FlushEverything();
         seam::sys.fsync = [](int fd) {
           struct stat info {};
           fstat(fd, &info);
           return S_ISDIR(info.st_mode) ? (errno = EIO, -1) : ::fsync(fd);
         };
       },
       152},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    const PatchDirs here = ReadyDirs(fresh);
    Put(here.midi + "/acpiano.pat", original, kOld, 5);
    Put(here.collection + "/BRIGHT.pat", bright, kBright);
    int stop = 0;
    {
      seam::SystemCallsRestorer restore;
      c.fail();
      stop = StopNumber([] { InstallPatch("BRIGHT", "acpiano"); });
    }
    EXPECT_EQ(stop, c.stop);
    EXPECT_EQ(ReadFile(here.midi + "/acpiano.pat"), original);
    EXPECT_TRUE(SameTime(Mtime(here.midi + "/acpiano.pat"), {kOld, 5}));
    const std::vector<std::string> backups = ListDir(here.backup);
    if (!backups.empty()) {
      EXPECT_EQ(ReadFile(here.backup + "/acpiano.pat"), original);
    }
    EXPECT_EQ(Temporaries(here.midi), std::vector<std::string>{});
    EXPECT_EQ(Temporaries(here.backup), std::vector<std::string>{});
  }
}

// A restore where names are not kept in order whose backup cannot be erased (its directory
// refuses it) stops with the DOS number of the erase, and the installed patch is the original
// again all the same: the backup is erased only once the restored name is on the disk. With hard
// links and without (FAT, where the backup loses its name by a rename first).
TEST_F(TransferTest, ARestoreWhoseBackupCannotBeErasedHasPutTheOriginalBack) {
  for (const bool linksRefused : {false, true}) {
    SCOPED_TRACE(linksRefused ? "no hard links" : "hard links");
    TempDir fresh;
    const PatchDirs here = ReadyDirs(fresh);
    Put(here.midi + "/acpiano.pat", original, kOld, 5);
    Put(here.collection + "/BRIGHT.pat", bright, kBright);
    InstallPatch("BRIGHT", "acpiano");
    int stop = 0;
    {
      CallRecorder recorder;
      recorder.FileSystemType(MSDOS_SUPER_MAGIC);
      if (linksRefused) recorder.Fail(CallFault::On("linkat").Error(EPERM));
      // The backup's name cannot be taken away, neither erased nor moved to a temporary.
      recorder.Fail(CallFault::On("unlinkat").PathHolds("/backup/").Error(EACCES));
      recorder.Fail(CallFault::On("renameat2").PathHolds("/backup/").Error(EACCES));
      stop = StopNumber([] { RestorePatch("acpiano"); });
    }
    EXPECT_EQ(stop, 5);
    EXPECT_EQ(ReadFile(here.midi + "/acpiano.pat"), original);
    EXPECT_TRUE(SameTime(Mtime(here.midi + "/acpiano.pat"), {kOld, 5}));
    EXPECT_EQ(ReadFile(here.backup + "/acpiano.pat"), original);
    EXPECT_EQ(Temporaries(here.midi), std::vector<std::string>{});
  }
}

// Every answer about the file being copied counts: a look at it that fails, a read that fails
// where the buffer copies, a write that stores nothing. Each stops the run with its number before
// the copy takes a name.
TEST_F(TransferTest, EveryAnswerAboutTheCopyIsChecked) {
  struct Case {
    const char* name;
    std::function<void(CallRecorder&)> fail;
    int stop;
  };
  const auto lookAtSource = [](int number) {
    return CallFault::On("fstatat").PathHolds("/BRIGHT.pat").FlagsHold(AT_EMPTY_PATH).Only(number);
  };
  const std::vector<Case> cases = {
      {"the look at the opened source fails",
       [&](CallRecorder& r) { r.Fail(lookAtSource(1).Error(EIO)); }, 152},
      {"the look at the source after the copy fails",
       [&](CallRecorder& r) { r.Fail(lookAtSource(2).Error(EIO)); }, 152},
      {"the buffer's read fails",
       [](CallRecorder& r) {
         r.Fail(CallFault::On("copy_file_range").Error(EXDEV));
         r.Fail(CallFault::On("read").PathHolds("/BRIGHT.pat").Error(EIO));
       },
       152},
      {"the buffer's write stores nothing",
       [](CallRecorder& r) {
         r.Fail(CallFault::On("copy_file_range").Error(EXDEV));
         seam::sys.write = [](int, const void*, size_t) -> ssize_t { return 0; };
       },
       101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    const PatchDirs here = ReadyDirs(fresh);
    Put(here.midi + "/acpiano.pat", original, kOld, 5);
    Put(here.collection + "/BRIGHT.pat", bright, kBright);
    int stop = 0;
    {
      CallRecorder recorder;
      c.fail(recorder);
      stop = StopNumber([] { InstallPatch("BRIGHT", "acpiano"); });
    }
    EXPECT_EQ(stop, c.stop);
    EXPECT_EQ(ReadFile(here.midi + "/acpiano.pat"), original);
    EXPECT_TRUE(SameTime(Mtime(here.midi + "/acpiano.pat"), {kOld, 5}));
    EXPECT_EQ(Temporaries(here.midi), std::vector<std::string>{});
  }
}

// A lock that the file system refuses (a network file system without locks) stops the run before
// anything changes: two runs must never work on one backup directory at once.
TEST_F(TransferTest, ALockThatIsRefusedStopsTheRun) {
  Put(dirs.midi + "/acpiano.pat", original, kOld, 5);
  Put(dirs.collection + "/BRIGHT.pat", bright, kBright);
  int stop = 0;
  {
    CallRecorder recorder;
    recorder.Fail(CallFault::On("flock").Error(ENOLCK));
    stop = StopNumber([] { InstallPatch("BRIGHT", "acpiano"); });
  }
  // The stop came while the transfers were being begun, which a process never outlives.
  ResetTransferState();
  EXPECT_EQ(stop, 5);
  EXPECT_EQ(ReadFile(dirs.midi + "/acpiano.pat"), original);
  EXPECT_EQ(ListDir(dirs.backup), std::vector<std::string>{});
}

// A failed rename or link names both ends, since either directory may be the one that refused.
TEST_F(TransferTest, AFailedRenameOrLinkNamesBothEnds) {
  struct Case {
    const char* name;
    void (*fail)();
    bool restore;
    std::string told;
  };
  const std::string midi = dirs.midi + "/acpiano.pat", backup = dirs.backup + "/acpiano.pat";
  const std::vector<Case> cases = {
      {"the restore's rename",
       [] {
         seam::sys.renameat2 = [](int, const char*, int, const char*, unsigned) {
           return errno = EACCES, -1;
         };
       },
       true, "tlmenu: rename " + backup + " to " + midi + ": Permission denied\n"},
      {"the backup's link",
       [] {
         seam::sys.linkat = [](int, const char*, int, const char*, int) {
           return errno = EACCES, -1;
         };
       },
       false, "tlmenu: link " + midi + " to " + backup + ": Permission denied\n"},
      {"the rename into place",
       [] {
         seam::sys.renameat2 = [](int, const char*, int, const char*, unsigned) {
           return errno = EACCES, -1;
         };
       },
       false,
       "/.tlmenu." + std::to_string(getpid()) + ".acpiano.pat to " + midi +
           ": Permission denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::remove(backup.c_str());
    Put(midi, original, kOld);
    Put(dirs.collection + "/BRIGHT.pat", bright, kBright);
    if (c.restore) Put(backup, soft, kSoft);
    const Stop stop = CaptureStop([&] {
      seam::SystemCallsRestorer restore;
      c.fail();
      KeepNamesInOrder();
      if (c.restore) {
        RestorePatch("acpiano");
      } else {
        InstallPatch("BRIGHT", "acpiano");
      }
    });
    EXPECT_EQ(stop.code, 5);
    EXPECT_NE(stop.err.find(c.told), std::string::npos) << stop.err;
    EXPECT_EQ(ReadFile(midi), original);
  }
}

// Giving the copy its stamp, bits and owner: each result counts. A failure stops the run before the
// temporary replaces anything (a backup would keep a wrong stamp for good, a patch would lose its
// bits or owner); a file system without Unix modes or owners (FAT, exFAT: the kernel refuses them
// with EPERM) is told on standard error and the install goes on. Such a file system cannot be
// mounted here, so its answer comes through the seam.
TEST_F(TransferTest, TheCopysStampBitsAndOwnerAreGivenOrTheRunStops) {
  struct Case {
    const char* call;
    int err;
    int stop;
    std::string told;
  };
  const std::vector<Case> cases = {
      {"futimens", EIO, 152, "set time "},
      {"fchmod", EIO, 152, "set permissions "},
      {"fchown", EIO, 152, "set owner "},
      {"fchmod", EPERM, 0, "acpiano.pat does not keep its permissions: Operation not permitted"},
      {"fchown", EPERM, 0, "acpiano.pat does not keep its owner: Operation not permitted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + std::strerror(c.err));
    TempDir fresh;
    const PatchDirs here = ReadyDirs(fresh);
    const std::string installed = here.midi + "/acpiano.pat";
    // Bits past the umask and another owner, so that both are given to the copy.
    Put(installed, original, kOld);
    chmod(installed.c_str(), 0666);
    chown(installed.c_str(), kNobody, kNobody);
    Put(here.collection + "/BRIGHT.pat", bright, kBright);
    Stop stop;
    {
      CallRecorder recorder;
      recorder.Fail(CallFault::On(c.call).PathHolds("/.tlmenu.").Error(c.err));
      stop = CaptureStop([] { InstallPatch("BRIGHT", "acpiano"); });
    }
    EXPECT_EQ(stop.stopped ? stop.code : 0, c.stop);
    EXPECT_NE(stop.err.find(c.told), std::string::npos) << stop.err;
    EXPECT_EQ(ReadFile(installed), c.stop == 0 ? bright : original);
    EXPECT_EQ(Temporaries(here.midi), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(here.backup + "/acpiano.pat"), original);
  }
}

// The kernel's copy, and what a fault in it does: the recorder copies at most 4 KiB a call, so
// that a refusal can come after part of the file is copied, and refuses the copy from the
// `refuseFrom`-th call on.
void RefuseCopies(CallRecorder& recorder, int refusal, int refuseFrom) {
  recorder.MostBytesPerCall(4096);
  if (refusal != 0) recorder.Fail(CallFault::On("copy_file_range").From(refuseFrom).Error(refusal));
}
constexpr off_t kShrunk = 1000;

// Where the kernel will not copy (another file system, a file system or kernel without the call,
// a kind of file it cannot copy), at the first call or after part of the file, the buffer
// finishes the copy: the result is whole and carries its stamp, as a copy by the kernel does.
TEST_F(TransferTest, TheKernelsRefusalToCopyFallsBackToTheBuffer) {
  const std::string big = Bytes(300000, 'K');
  struct Case {
    const char* name;
    int refusal;
    int refuseFrom;
    bool answersNothing = false;  // the kernel's copy answers 0 bytes, and no error
  };
  const std::vector<Case> cases = {
      {"the kernel copies it all", 0, 1},
      {"another file system", EXDEV, 1},
      {"not supported", EOPNOTSUPP, 1},
      {"invalid for these files", EINVAL, 1},
      {"an old kernel", ENOSYS, 1},
      {"another file system after part of the copy", EXDEV, 3},
      {"invalid after part of the copy", EINVAL, 2},
      // As some file systems answer (FUSE and /proc under older kernels): no end of the file.
      {"a kernel copy that copies nothing", 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    const PatchDirs here = ReadyDirs(fresh);
    Put(here.midi + "/acpiano.pat", original, kOld, 5);
    Put(here.collection + "/BIG.pat", big, kBright, 123456789);
    int stop = -1;
    {
      CallRecorder recorder;
      RefuseCopies(recorder, c.refusal, c.refuseFrom);
      if (c.answersNothing) {
        seam::sys.copy_file_range = [](int, off_t*, int, off_t*, size_t, unsigned) -> ssize_t {
          return 0;
        };
      }
      stop = StopNumber([] { InstallPatch("BIG", "acpiano"); });
    }
    EXPECT_EQ(stop, 0);
    EXPECT_EQ(ReadFile(here.midi + "/acpiano.pat"), big);
    EXPECT_TRUE(SameTime(Mtime(here.midi + "/acpiano.pat"), {kBright, 123456789}));
    EXPECT_EQ(ReadFile(here.backup + "/acpiano.pat"), original);
    EXPECT_EQ(Temporaries(here.midi), std::vector<std::string>{});
  }
}

// A copy whose reads end before the size the opened file has, with the file unchanged, is no
// copy either: a read that answers an end early takes nothing under the patch's name.
TEST_F(TransferTest, ACopyThatEndsBeforeItsSizeReplacesNothing) {
  Put(dirs.midi + "/acpiano.pat", original, kOld, 5);
  Put(dirs.collection + "/BRIGHT.pat", bright, kBright);
  CallRecorder recorder;
  recorder.Fail(CallFault::On("copy_file_range").Error(EXDEV));
  seam::sys.read = [](int, void*, size_t) -> ssize_t { return 0; };
  const Stop stop = CaptureStop([] { InstallPatch("BRIGHT", "acpiano"); });
  EXPECT_FALSE(stop.stopped);
  EXPECT_EQ(ReadFile(dirs.midi + "/acpiano.pat"), original);
  EXPECT_TRUE(SameTime(Mtime(dirs.midi + "/acpiano.pat"), {kOld, 5}));
  EXPECT_EQ(Temporaries(dirs.midi), std::vector<std::string>{});
  EXPECT_NE(stop.err.find("BRIGHT.pat changed while being copied"), std::string::npos) << stop.err;
}

// A source that changes while it is copied (cut short, or grown) gives no copy at all: the
// temporary goes and nothing is replaced. A collection patch is passed over and the run goes on;
// an installed patch being backed up by copy, or a backup being put back across file systems,
// stops the run (100, the read error), with the backup kept.
TEST_F(TransferTest, ASourceThatChangesDuringTheCopyReplacesNothing) {
  const std::string big = Bytes(300000, 'S');
  const std::string collected = Bytes(300000, 'C');
  struct Case {
    const char* name;
    int copyRefusal;     // 0: the kernel copies; else the buffer does
    bool restore;        // the backup is put back across file systems; else an install
    bool backupByCopy;   // the install's backup is a copy (no hard links)
    const char* source;  // the file that changes, below the test's root
    char change;         // 's': cut short, 'g': grown, 'w': written to, its size kept
    int stop;
  };
  const std::vector<Case> cases = {
      {"a collection patch cut short, the kernel's copy", 0, false, false, "timbrex/BIG.pat", 's',
       0},
      {"a collection patch cut short, the buffer", ENOSYS, false, false, "timbrex/BIG.pat", 's', 0},
      {"a collection patch that grows", 0, false, false, "timbrex/BIG.pat", 'g', 0},
      {"a collection patch written to, the kernel's copy", 0, false, false, "timbrex/BIG.pat", 'w',
       0},
      {"a collection patch written to, the buffer", ENOSYS, false, false, "timbrex/BIG.pat", 'w',
       0},
      {"an installed patch backed up by copy", 0, false, true, "wavehome/midi/acpiano.pat", 's',
       100},
      {"a backup put back across file systems", ENOSYS, true, false,
       "wavehome/midi/backup/acpiano.pat", 's', 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    const PatchDirs here = ReadyDirs(fresh);
    const std::string installed = here.midi + "/acpiano.pat";
    const std::string backup = here.backup + "/acpiano.pat";
    Put(installed, c.restore ? original : big, kOld);
    Put(here.collection + "/BIG.pat", collected, kBright);
    if (c.restore) Put(backup, big, kOld);
    const std::string source = fresh / c.source;
    Stop stop;
    {
      CallRecorder recorder;
      RefuseCopies(recorder, c.copyRefusal, 1);
      if (c.backupByCopy || c.restore) recorder.Fail(CallFault::On("linkat").Error(EXDEV));
      if (c.restore) recorder.Fail(CallFault::On("renameat2").PathHolds("/backup/").Error(EXDEV));
      // The first call that copies from the source changes it.
      const char change = c.change;
      for (const char* call : {"copy_file_range", "read"}) {
        recorder.Fail(CallFault::On(call).PathHolds(c.source).UpTo(1).Before([source, change] {
          if (change == 'g') {
            std::ofstream(source, std::ios::app) << "more";
          } else if (change == 'w') {
            std::fstream(source, std::ios::in | std::ios::out | std::ios::binary) << "new";
          } else {
            truncate(source.c_str(), kShrunk);
          }
        }));
      }
      stop = CaptureStop([&] {
        if (c.restore) {
          RestorePatch("acpiano");
        } else {
          InstallPatch("BIG", "acpiano");
        }
      });
    }
    EXPECT_EQ(stop.stopped ? stop.code : 0, c.stop);
    EXPECT_NE(stop.err.find(source + " changed while being copied"), std::string::npos) << stop.err;
    EXPECT_EQ(Temporaries(here.midi), std::vector<std::string>{});
    EXPECT_EQ(Temporaries(here.backup), std::vector<std::string>{});
    if (c.restore) {
      EXPECT_EQ(ReadFile(installed), original);
      EXPECT_TRUE(FileExists(backup));
    } else if (c.backupByCopy) {
      EXPECT_FALSE(FileExists(backup));
      EXPECT_EQ(ReadFile(installed), big.substr(0, kShrunk));  // as the other process left it
    } else {
      EXPECT_EQ(ReadFile(installed), big);
      EXPECT_EQ(ReadFile(backup), big);
      EXPECT_NE(stop.err.find("ACPIANO kept: "), std::string::npos) << stop.err;
    }
  }
}

// A copy that fails is the failed read or the full disk it always was (152, 101), and since one
// call now reads one file and writes the other, the message names both.
TEST_F(TransferTest, AFailedCopyNamesBothFiles) {
  struct Case {
    const char* name;
    int err;
    int stop;
  };
  for (const Case& c :
       std::vector<Case>{{"a read error", EIO, 152}, {"a full disk", ENOSPC, 101}}) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    const PatchDirs here = ReadyDirs(fresh);
    Put(here.midi + "/acpiano.pat", original, kOld);
    Put(here.collection + "/BRIGHT.pat", bright, kBright);
    Stop stop;
    {
      CallRecorder recorder;
      RefuseCopies(recorder, c.err, 1);
      stop = CaptureStop([] { InstallPatch("BRIGHT", "acpiano"); });
    }
    EXPECT_EQ(stop.code, c.stop);
    EXPECT_NE(stop.err.find(here.collection + "/BRIGHT.pat"), std::string::npos) << stop.err;
    EXPECT_NE(stop.err.find("/.tlmenu." + std::to_string(getpid()) + ".acpiano.pat"),
              std::string::npos)
        << stop.err;
    EXPECT_EQ(ReadFile(here.midi + "/acpiano.pat"), original);
    EXPECT_EQ(Temporaries(here.midi), std::vector<std::string>{});
  }
}

// A collection on another file system than the sound directory: whatever the kernel makes of a
// copy between them, the installed patch is whole and keeps the stamp to the nanosecond.
TEST_F(TransferTest, ACopyAcrossFileSystemsIsWhole) {
  TmpfsMount other(root / "other", "4m");
  if (!other.mounted) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  const std::string big = Bytes(600000, 'X');
  Put(other.dir + "/BIG.pat", big, kBright, 987654321);
  SetDirectories(other.dir, dirs.sound);
  Put(dirs.midi + "/acpiano.pat", original, kOld);
  InstallPatch("BIG", "acpiano");
  EXPECT_EQ(ReadFile(dirs.midi + "/acpiano.pat"), big);
  EXPECT_TRUE(SameTime(Mtime(dirs.midi + "/acpiano.pat"), {kBright, 987654321}));
  EXPECT_EQ(ReadFile(dirs.backup + "/acpiano.pat"), original);
  ExpectNoTemporaries();
}

// Only a run that holds the lock writes a temporary, so a run that holds it removes every one it
// finds, whatever process its number names now (pid 1 always runs, and numbers are used again),
// and leaves every other name alone.
TEST_F(TransferTest, ARunHoldingTheLockRemovesEveryTemporaryAndNothingElse) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const std::vector<std::string> stale = {
      ".tlmenu.1.acpiano.pat",
      ".tlmenu." + std::to_string(gone) + ".acpiano.pat",
      ".tlmenu." + std::to_string(getpid()) + ".honky.pat",
  };
  const std::vector<std::string> kept = {
      ".tlmenu.x.acpiano.pat",
      ".tlmenu." + std::to_string(gone),
      ".hidden.pat",
      "tlmenu." + std::to_string(gone) + ".acpiano.pat",
  };
  for (const std::string& dir : {dirs.midi, dirs.backup}) {
    for (const std::string& name : stale) WriteFile(dir + "/" + name, "partial");
    for (const std::string& name : kept) WriteFile(dir + "/" + name, "someone else's");
  }
  // Without the lock another run may be writing any of them: none is stale.
  for (const std::string& dir : {dirs.midi, dirs.backup}) {
    RemoveStaleTemporaries(dir);
    for (const std::string& name : stale) EXPECT_TRUE(FileExists(dir + "/" + name)) << name;
  }
  { TransferRun run; }
  for (const std::string& dir : {dirs.midi, dirs.backup}) {
    SCOPED_TRACE(dir);
    for (const std::string& name : stale) EXPECT_FALSE(FileExists(dir + "/" + name)) << name;
    for (const std::string& name : kept) EXPECT_EQ(ReadFile(dir + "/" + name), "someone else's");
  }
}

// What a power cut and fsck can leave of a backup under its mark of doubt on FAT: emptied where
// its entry and its temporary's shared the clusters, or where its entry reached the disk before
// its clusters; whole, the mark not yet erased; not yet named; or, after a restore, cut to
// nothing as it was erased. The installed patch holds the original in each, and the next run
// erases the backup under the mark, so that S backs the original up again (where it would have
// taken an empty backup for the original and replaced the only copy) and R brings it back.
TEST_F(TransferTest, ABackupUnderAMarkOfDoubtIsMadeAgainFromTheInstalledPatch) {
  struct Case {
    const char* name;
    std::optional<std::string> backup;     // what the backup's name holds, if it is there
    std::optional<std::string> temporary;  // what the backup's temporary holds, if it is there
  };
  const std::vector<Case> cases = {
      {"emptied beside its whole temporary", "", original},
      {"emptied, its temporary gone", "", std::nullopt},
      {"whole, the mark still there", original, std::nullopt},
      {"not yet named", std::nullopt, original.substr(0, 1000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    const PatchDirs here = ReadyDirs(fresh);
    seam::SystemCallsRestorer restore;
    FlushEverything();
    Put(here.collection + "/BRIGHT.pat", bright, kBright);
    Put(here.midi + "/acpiano.pat", original, kOld);
    WriteFile(here.backup + "/.tlmenu.229+acpiano.pat", "");
    if (c.backup) Put(here.backup + "/acpiano.pat", *c.backup, kBright);
    if (c.temporary) Put(here.backup + "/.tlmenu.229.acpiano.pat", *c.temporary, kOld);
    InstallPatch("BRIGHT", "acpiano");
    EXPECT_EQ(ReadFile(here.midi + "/acpiano.pat"), bright);
    EXPECT_EQ(ReadFile(here.backup + "/acpiano.pat"), original);
    EXPECT_EQ(Mtime(here.backup + "/acpiano.pat").tv_sec, kOld);
    EXPECT_EQ(ListDir(here.backup), std::vector<std::string>{"acpiano.pat"});
    RestorePatch("acpiano");
    EXPECT_EQ(ReadFile(here.midi + "/acpiano.pat"), original);
    EXPECT_EQ(ListDir(here.backup), std::vector<std::string>{});
  }
  // A backup whose installed name is gone too is kept: nothing says what else could hold the
  // original.
  TempDir fresh;
  const PatchDirs here = ReadyDirs(fresh);
  Put(here.backup + "/acpiano.pat", original, kOld);
  WriteFile(here.backup + "/.tlmenu.229+acpiano.pat", "");
  RestorePatch("acpiano");
  EXPECT_TRUE(ReadFile(here.midi + "/acpiano.pat") == original);
  EXPECT_EQ(ListDir(here.backup), std::vector<std::string>{});
}

// What a power cut can leave where the disk lost an installed name and kept the temporary that
// was to replace it (exFAT writes the two entries apart): the original is in backup/, and the
// next run puts it back before it plans, so that S installs the patch and R restores it, whatever
// the temporary held. A temporary whose name has no backup is only removed: no original was ever
// under a temporary alone. Each state on a file system that keeps its names in order and on one
// that keeps nothing in order (as FAT), whose restore goes through a temporary of its own.
TEST_F(TransferTest, AnInstalledNameLostInAnInterruptedRunIsPutBackFromTheBackup) {
  struct Case {
    const char* name;
    std::string temporary;  // what the temporary beside the lost installed name holds
    bool backedUp;
    const char* left = ".tlmenu.4242.acpiano.pat";  // what stands beside the lost name
  };
  const std::vector<Case> cases = {
      {"an install's whole copy", bright, true},
      {"a restore's whole copy", original, true},
      {"a copy cut short", bright.substr(0, 100), true},
      {"a new name's copy, no backup", bright, false},
      // exFAT: the name removed before its copy takes it, and the copy's entries torn at the cut,
      // which fsck deleted: only the mark of doubt is left.
      {"a mark of doubt alone", "", true, ".tlmenu.4242+acpiano.pat"},
      {"a mark of doubt, no backup", "", false, ".tlmenu.4242+acpiano.pat"},
  };
  for (const bool inOrder : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (inOrder ? ", names in order" : ", nothing in order"));
      TempDir fresh;
      const PatchDirs here = ReadyDirs(fresh);
      seam::SystemCallsRestorer restore;
      inOrder ? KeepNamesInOrder() : FlushEverything();
      Put(here.collection + "/BRIGHT.pat", bright, kBright);
      Put(here.midi + "/" + c.left, c.temporary, kBright);
      if (c.backedUp) Put(here.backup + "/acpiano.pat", original, kOld);
      const Stop install = CaptureStop([] { InstallPatch("BRIGHT", "acpiano"); });
      EXPECT_FALSE(install.stopped) << install.err;
      if (!c.backedUp) {
        EXPECT_FALSE(FileExists(here.midi + "/acpiano.pat"));
        EXPECT_EQ(ListDir(here.midi), std::vector<std::string>{"backup"});
        EXPECT_EQ(install.err, "");
        continue;
      }
      EXPECT_NE(install.err.find("acpiano.pat was lost in an interrupted run"), std::string::npos)
          << install.err;
      EXPECT_EQ(ReadFile(here.midi + "/acpiano.pat"), bright);
      EXPECT_EQ(ReadFile(here.backup + "/acpiano.pat"), original);
      EXPECT_EQ(Mtime(here.backup + "/acpiano.pat").tv_sec, kOld);
      RestorePatch("acpiano");
      EXPECT_EQ(ReadFile(here.midi + "/acpiano.pat"), original);
      EXPECT_EQ(ListDir(here.backup), std::vector<std::string>{});
      EXPECT_EQ(ListDir(here.midi), (std::vector<std::string>{"acpiano.pat", "backup"}));
    }
  }
}

// A run in batches on ext4 without a journal leaves, when cut short, temporaries and marks in the
// working folder in backup/ (an older version kept that folder in midi/): a mark there that an
// installed name was about to be replaced, or the temporary that was to replace it, tells the next
// run that a missing installed name was lost by the cut (e2fsck clears a name whose replaced file
// reached the disk freed before the name's new entry did), and the original is put back from
// backup/. With neither, a missing name is the user's, and the install passes it over. The run
// leaves the folder in backup/ empty, and none in midi/.
TEST_F(TransferTest, AnInstalledNameMarkedInAnInterruptedRunsWorkingFolderIsPutBack) {
  struct Case {
    const char* name;
    std::vector<std::string> left;  // in the working folder
    bool putBack;
  };
  const std::vector<Case> cases = {
      {"its mark", {".tlmenu.4242+acpiano.pat"}, true},
      {"its temporary", {".tlmenu.4242.acpiano.pat"}, true},
      {"another patch's mark", {".tlmenu.4242+epiano.pat"}, false},
      {"an empty working folder", {}, false},
  };
  for (const bool older : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (older ? ", an older version's folder in midi/" : ""));
      TempDir fresh;
      const PatchDirs here = ReadyDirs(fresh);
      seam::SystemCallsRestorer restore;
      WithoutAJournal();
      Put(here.collection + "/BRIGHT.pat", bright, kBright);
      Put(here.backup + "/acpiano.pat", original, kOld);
      const std::string folder = (older ? here.midi : here.backup) + "/.tlmenu.work";
      MakeDirs(folder);
      for (const std::string& name : c.left) WriteFile(folder + "/" + name, "");
      const Stop install = CaptureStop([] { InstallPatch("BRIGHT", "acpiano"); });
      EXPECT_FALSE(install.stopped) << install.err;
      EXPECT_EQ(install.err.find("was lost in an interrupted run") != std::string::npos, c.putBack)
          << install.err;
      if (c.putBack) {
        EXPECT_EQ(ReadFile(here.midi + "/acpiano.pat"), bright);
        EXPECT_EQ(ReadFile(here.backup + "/acpiano.pat"), original);
        EXPECT_EQ(ListDir(here.midi), (std::vector<std::string>{"acpiano.pat", "backup"}));
      } else {
        EXPECT_FALSE(FileExists(here.midi + "/acpiano.pat"));
        EXPECT_EQ(ListDir(here.midi), std::vector<std::string>{"backup"});
      }
      EXPECT_EQ(Temporaries(here.backup + "/.tlmenu.work"), std::vector<std::string>{});
    }
  }
}

// Without a journal every backup has a spare name in backup/spare/, so that a power cut that
// tears backup/'s growth leaves the original one. The next run that takes the lock puts the names
// right before it plans: a backup the disk lost is named again from its spare (and S then keeps it
// as the original, R puts it back); a spare that only the installed patch still shares (a restore
// cut before the spare went) goes; a backup made before spares were kept gets one.
TEST_F(TransferTest, ABackupLostWithItsFolderIsNamedAgainFromItsSpareName) {
  struct Case {
    const char* name;
    bool backup, spare;  // which names the original has in backup/
    bool installedIsOriginal;
    bool restore;  // R, else S
    bool lostSaid;
  };
  const std::vector<Case> cases = {
      {"backup lost, S", false, true, false, false, true},
      {"backup lost, R", false, true, false, true, true},
      {"restore cut before its spare went", false, true, true, true, false},
      {"a backup made before spare names", true, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    const PatchDirs here = ReadyDirs(fresh);
    seam::SystemCallsRestorer restore;
    WithoutAJournal();
    const std::string installed = here.midi + "/acpiano.pat";
    const std::string backup = here.backup + "/acpiano.pat";
    const std::string spare = here.backup + "/spare/acpiano.pat";
    Put(here.collection + "/ACPIANO.pat", bright, kBright);
    MakeDirs(here.backup + "/spare");
    Put(spare, original, kOld);
    if (c.installedIsOriginal) {
      ASSERT_EQ(::link(spare.c_str(), installed.c_str()), 0);
    } else if (c.backup) {
      Put(installed, "an older collection patch", kOld);  // so that S has work to do
    } else {
      Put(installed, bright, kBright);
    }
    if (c.backup) {
      ASSERT_EQ(::rename(spare.c_str(), backup.c_str()), 0);
    } else if (!c.spare) {
      ::remove(spare.c_str());
    }
    const Stop run = CaptureStop(c.restore ? RestoreAllPatches : InstallAllPatches);
    EXPECT_FALSE(run.stopped) << run.err;
    EXPECT_EQ(run.err.find("was lost in an interrupted run") != std::string::npos, c.lostSaid)
        << run.err;
    struct stat installedInfo {
    }, spareInfo{};
    if (c.restore) {
      EXPECT_EQ(ReadFile(installed), original);
      EXPECT_FALSE(FileExists(backup));
      EXPECT_FALSE(FileExists(spare));
    } else {
      EXPECT_EQ(ReadFile(installed), bright);
      EXPECT_EQ(ReadFile(backup), original);
      EXPECT_TRUE(::stat(backup.c_str(), &installedInfo) == 0 &&
                  ::stat(spare.c_str(), &spareInfo) == 0 &&
                  installedInfo.st_ino == spareInfo.st_ino)
          << "the spare is a second name of the backup";
    }
  }
}

// A backup that goes takes its spare name along, once the original's installed name is on the
// disk, and one that an undo makes again gets one: a spare name left standing would name the
// backup again at the next start, and a backup without one could be lost with its folder. Also
// on a file system that needs no spare names (tmpfs here), where backup/ may have come from one
// that did.
TEST_F(TransferTest, ABackupThatGoesTakesItsSpareNameAlong) {
  struct Case {
    const char* name;
    bool journal;         // the spare names made on a disk without a journal, the rest on tmpfs
    bool restore;         // R after S
    int undoFrom;         // the runs from this one on undone after them (1: S, 2: R; 0: none)
    bool backupAtTheEnd;  // the original in backup/ (with its spare name), else installed
  };
  const std::vector<Case> cases = {
      {"a restore", false, true, 0, false},
      {"an undo of the install", false, false, 1, false},
      {"an undo of the restore", false, true, 2, true},
      {"a restore where no spare names are made", true, true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    const PatchDirs here = ReadyDirs(fresh);
    seam::SystemCallsRestorer restore;
    WithoutAJournal();
    const std::string installed = here.midi + "/acpiano.pat";
    const std::string backup = here.backup + "/acpiano.pat";
    const std::string spare = here.backup + "/spare/acpiano.pat";
    Put(here.collection + "/ACPIANO.pat", bright, kBright);
    Put(installed, original, kOld);
    StartHistoryForm("S");
    InstallAllPatches();
    EXPECT_TRUE(FileExists(spare));
    if (c.journal) {
      seam::sys.statfs = [](const char*, struct statfs* info) {
        *info = {};
        info->f_type = TMPFS_MAGIC;
        return 0;
      };
    }
    if (c.restore) {
      StartHistoryForm("R");
      RestoreAllPatches();
    }
    if (c.undoFrom > 0) UndoRuns(c.undoFrom);
    EXPECT_EQ(ReadFile(c.backupAtTheEnd ? backup : installed), original);
    if (c.backupAtTheEnd) {
      struct stat backupInfo {
      }, spareInfo{};
      EXPECT_TRUE(::stat(backup.c_str(), &backupInfo) == 0 &&
                  ::stat(spare.c_str(), &spareInfo) == 0 && backupInfo.st_ino == spareInfo.st_ino)
          << "the backup made again has its spare name";
    } else {
      EXPECT_FALSE(FileExists(backup));
      EXPECT_EQ(ListDir(here.backup + "/spare"), std::vector<std::string>{});
    }
    // The next run names nothing again.
    const Stop next = CaptureStop(InstallAllPatches);
    EXPECT_EQ(next.err.find("was lost"), std::string::npos) << next.err;
  }
}

// The rule that lets a run remove every temporary: each one is created, linked or renamed to only
// while the run holds the lock on the backup directory, on every path of an install and a restore.
// Without the lock the services refuse to write one.
TEST_F(TransferTest, EveryTemporaryIsWrittenUnderTheLock) {
  struct Case {
    const char* name;
    unsigned long fileSystem;
    bool noLinks;
    bool restoreAcross;  // the backup's rename to midi/ fails: another file system
  };
  const std::vector<Case> cases = {
      {"links, names in order", XFS_SUPER_MAGIC, false, false},
      {"links, names out of order", MSDOS_SUPER_MAGIC, false, false},
      {"copies, names out of order", MSDOS_SUPER_MAGIC, true, false},
      {"a restore across file systems", XFS_SUPER_MAGIC, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    const PatchDirs here = ReadyDirs(fresh);
    Put(here.midi + "/acpiano.pat", original, kOld);
    Put(here.collection + "/BRIGHT.pat", bright, kBright);
    std::vector<RecordedCall> calls;
    {
      CallRecorder recorder;
      recorder.FileSystemType(c.fileSystem);
      if (c.noLinks) recorder.Fail(CallFault::On("linkat").Error(EXDEV));
      if (c.restoreAcross)
        recorder.Fail(CallFault::On("renameat2").PathHolds("/backup/").Error(EXDEV));
      if (c.restoreAcross) {
        // The backup made before, so that only the restore's rename meets the other file system.
        Put(here.backup + "/acpiano.pat", original, kOld);
        Put(here.midi + "/acpiano.pat", bright, kBright);
      } else {
        InstallPatch("BRIGHT", "acpiano");
      }
      CopyFileKeepTime(here.collection + "/BRIGHT.pat", here.midi + "/new.pat");
      RestorePatch("acpiano");
      calls = recorder.Calls();
    }
    EXPECT_EQ(ReadFile(here.midi + "/acpiano.pat"), original);
    int lockFd = -1;
    int temporariesWritten = 0;
    for (const RecordedCall& call : calls) {
      if (call.name == "flock" && call.result == 0) lockFd = call.flags == LOCK_EX ? call.fd : -1;
      if (call.name == "close" && call.fd == lockFd) lockFd = -1;
      const bool creates = call.name == "openat" && (call.flags & O_CREAT) != 0;
      const std::string& named =
          call.name == "linkat" || call.name == "renameat2" ? call.path2 : call.path;
      if (!creates && call.name != "linkat" && call.name != "renameat2") continue;
      if (named.find("/.tlmenu.") == std::string::npos) continue;
      ++temporariesWritten;
      EXPECT_GE(lockFd, 0) << call.name << " " << named << " without the lock";
    }
    EXPECT_GT(temporariesWritten, 0);
  }
  // A temporary asked for outside a run is refused before anything is written.
  TemporaryFile temp;
  const Stop stop =
      CaptureStop([&] { CreateTemporary(temp, dirs.midi + "/acpiano.pat", 0644, 0, 0); });
  EXPECT_EQ(stop.code, 5);
  EXPECT_NE(stop.err.find("without the lock on the backup directory"), std::string::npos)
      << stop.err;
  EXPECT_EQ(Temporaries(dirs.midi), std::vector<std::string>{});
}

// A second run waits for the first through the lock on the backup directory itself.
TEST_F(TransferTest, ASecondRunWaitsForTheLockOnTheBackupDirectory) {
  Put(dirs.midi + "/acpiano.pat", original, kOld);
  Put(dirs.collection + "/acpiano.pat", bright, kBright);
  const int held = open(dirs.backup.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    close(held);
    HeadlessStart();
    _exit(StopNumber(InstallAllPatches));
  }
  // The kernel lists a waiter for a lock with "->" before it.
  const std::string waiter = " " + std::to_string(child) + " ";
  bool waiting = false;
  for (int tries = 0; tries < 20000 && !waiting; ++tries) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
      if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
          line.find(waiter) != std::string::npos) {
        waiting = true;
      }
    }
    if (!waiting) usleep(500);
  }
  EXPECT_TRUE(waiting) << "the second run never waited for the lock";
  EXPECT_EQ(ReadFile(dirs.midi + "/acpiano.pat"), original);
  EXPECT_EQ(ListDir(dirs.backup), std::vector<std::string>{});
  close(held);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadFile(dirs.midi + "/acpiano.pat"), bright);
  EXPECT_EQ(ReadFile(dirs.backup + "/acpiano.pat"), original);
  EXPECT_EQ(ListDir(dirs.backup), std::vector<std::string>{"acpiano.pat"});
}

// The wait's clock, a thousand times as fast: what the wait asks for in seconds rings in
// milliseconds. What it asked for is kept.
itimerval askedOfTheClock{};
int FastClock(int which, const itimerval* value, itimerval* old) {
  if (value->it_value.tv_sec != 0 || value->it_value.tv_usec != 0) askedOfTheClock = *value;
  const auto faster = [](timeval time) {
    return timeval{0, static_cast<suseconds_t>(time.tv_sec * 1000 + time.tv_usec / 1000)};
  };
  const itimerval fast{faster(value->it_interval), faster(value->it_value)};
  return setitimer(which, &fast, old);
}

// A view on the progress window that lets the other run go as soon as the wait is said, and
// keeps the window's status line as it stood then.
class LettingGoOnceSaid : public ProgressView {
 public:
  explicit LettingGoOnceSaid(int letGo) : letGo_(letGo) {}
  void OperationBegan() override { ProgressWindow().OperationBegan(); }
  void WaitingForLock(long holder) override {
    ProgressWindow().WaitingForLock(holder);
    holders.push_back(holder);
    statusLine = RowText(12, 12, 48);
    if (write(letGo_, "x", 1) != 1) ADD_FAILURE() << "the other run was not let go";
  }
  void Copying(std::string_view source, std::string_view installed) override {
    ProgressWindow().Copying(source, installed);
  }
  void OperationEnded() override { ProgressWindow().OperationEnded(); }
  std::vector<long> holders;
  std::string statusLine;

 private:
  int letGo_;
};

// A run that finds the backup directory held by another run says so once a second has passed, on
// its status line and on standard error, names the other run, and goes on when it is let go. The
// clock runs fast, and the other run lets go when the wait is said, so nothing here sleeps.
TEST_F(TransferTest, WaitingForAnotherRunIsSaid) {
  Put(dirs.midi + "/acpiano.pat", original, kOld);
  Put(dirs.collection + "/acpiano.pat", bright, kBright);
  int letGo[2];
  ASSERT_EQ(pipe(letGo), 0);
  const int held = open(dirs.backup.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  // The lock is this process's (the kernel lists it so); a child keeps it until it is let go.
  std::fflush(stdout);
  const pid_t holder = fork();
  if (holder == 0) {
    close(letGo[1]);
    char byte;
    _exit(read(letGo[0], &byte, 1) == 1 ? 0 : 1);
  }
  close(held);
  close(letGo[0]);
  seam::SystemCallsRestorer restore;
  seam::sys.setitimer = FastClock;
  askedOfTheClock = {};
  LettingGoOnceSaid view(letGo[1]);
  ShowProgressOn(&view);
  const Stop run = CaptureStop(InstallAllPatches);
  ShowProgressOn(&ProgressWindow());
  close(letGo[1]);
  int status = 0;
  waitpid(holder, &status, 0);
  EXPECT_FALSE(run.stopped) << run.err;
  EXPECT_EQ(askedOfTheClock.it_value.tv_sec, 1);
  EXPECT_EQ(askedOfTheClock.it_value.tv_usec, 0);
  EXPECT_EQ(view.holders, std::vector<long>{getpid()});
  std::string said = "Waiting for another run (pid " + std::to_string(getpid()) + ")";
  said.resize(37, ' ');  // the status line's width
  EXPECT_EQ(view.statusLine, said);
  EXPECT_EQ(run.err, "tlmenu: waiting for another tlmenu run (pid " + std::to_string(getpid()) +
                         ") to finish\n");
  EXPECT_EQ(ReadFile(dirs.midi + "/acpiano.pat"), bright);
  EXPECT_EQ(ReadFile(dirs.backup + "/acpiano.pat"), original);
}

}  // namespace
