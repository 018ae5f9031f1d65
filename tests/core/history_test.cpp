// The history of the recent runs: which versions a run keeps, how, and for how long.
#include "core/history.h"

#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/call_recorder.h"
#include "support/fixture.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;

// A variable of the environment for one test.
struct EnvSetting {
  std::string name;
  EnvSetting(std::string variable, const std::string& value) : name(std::move(variable)) {
    setenv(name.c_str(), value.c_str(), 1);
  }
  ~EnvSetting() { unsetenv(name.c_str()); }
};

struct Facts {
  std::string bytes;
  long seconds = 0;
  mode_t mode = 0;
  ino_t inode = 0;
  bool operator==(const Facts& other) const {
    return bytes == other.bytes && seconds == other.seconds && mode == other.mode;
  }
};
std::ostream& operator<<(std::ostream& out, const Facts& f) {
  return out << "'" << f.bytes << "' at " << f.seconds << " mode " << std::oct << f.mode
             << std::dec;
}

Facts FactsOf(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return {};
  return {ReadFile(path), info.st_mtim.tv_sec, info.st_mode & 07777, info.st_ino};
}

void Put(const std::string& path, const std::string& bytes, long seconds, mode_t mode = 0644) {
  WriteFileAt(path, bytes, seconds);
  chmod(path.c_str(), mode);
}

// Every name under backup/history/, "2/journal", "2/1.A.pat".
std::vector<std::string> HistoryNames(const PatchDirs& dirs) {
  std::vector<std::string> names;
  const std::string root = dirs.backup + "/history";
  std::error_code ignored;
  for (const auto& entry : fs::recursive_directory_iterator(root, ignored)) {
    if (!entry.is_directory()) names.push_back(fs::relative(entry.path(), root).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

int Form(const PatchDirs& dirs, const std::vector<std::string>& args) {
  return RunInProcess(args, &dirs.collection, &dirs.sound);
}

class HistoryTest : public ::testing::Test {
 protected:
  TempDir root;
  PatchDirs dirs{root};
  std::string installed = dirs.midi + "/A.pat";
  void SetUp() override {
    Put(dirs.collection + "/A.pat", "collection A", 1000000000);
    Put(installed, "original A", 600000000);
  }
};

// The first install keeps nothing (the backup is the original) and records one run; a hand edit
// that an install replaces is kept by a second name, its bytes, stamp and bits as they were; a copy
// of a collection patch that a run put there and that nobody touched since is not kept.
TEST_F(HistoryTest, OnlyAVersionNothingElseHoldsIsKept) {
  ASSERT_EQ(Form(dirs, {"S"}), 0);
  EXPECT_EQ(HistoryNames(dirs), std::vector<std::string>{"1/journal"});
  const std::string journal = ReadFile(dirs.backup + "/history/1/journal");
  EXPECT_EQ(journal.substr(journal.rfind('\n', journal.size() - 2) + 1, 4), "end ");

  ASSERT_EQ(Form(dirs, {"S"}), 0);  // nothing to do: no record
  EXPECT_EQ(HistoryNames(dirs), std::vector<std::string>{"1/journal"});

  Put(installed, "edited by hand", 700000000, 0600);
  const Facts edited = FactsOf(installed);
  ASSERT_EQ(Form(dirs, {"S"}), 0);
  EXPECT_EQ(FactsOf(installed).bytes, "collection A");
  const std::string kept = dirs.backup + "/history/2/1.A.pat";
  EXPECT_EQ(FactsOf(kept), edited);
  EXPECT_EQ(FactsOf(kept).inode, edited.inode) << "kept by a link, not a copy";
  EXPECT_EQ(FactsOf(dirs.backup + "/A.pat").bytes, "original A");

  Put(dirs.collection + "/A.pat", "collection A, newer", 1100000000);
  ASSERT_EQ(Form(dirs, {"S"}), 0);
  EXPECT_EQ(HistoryNames(dirs),
            (std::vector<std::string>{"1/journal", "2/1.A.pat", "2/journal", "3/journal"}));

  // A copy whose bits changed since is no longer the collection's.
  chmod(installed.c_str(), 0640);
  Put(dirs.collection + "/A.pat", "collection A, newest", 1200000000);
  ASSERT_EQ(Form(dirs, {"S"}), 0);
  EXPECT_EQ(FactsOf(dirs.backup + "/history/4/1.A.pat").bytes, "collection A, newer");
}

// A restore keeps what it replaces too, unless that is the collection's copy.
TEST_F(HistoryTest, ARestoreKeepsTheHandEditItReplaces) {
  ASSERT_EQ(Form(dirs, {"S"}), 0);
  Put(installed, "edited by hand", 700000000);
  ASSERT_EQ(Form(dirs, {"R"}), 0);
  EXPECT_EQ(FactsOf(installed).bytes, "original A");
  EXPECT_EQ(FactsOf(dirs.backup + "/history/2/1.A.pat").bytes, "edited by hand");
}

TEST_F(HistoryTest, HistoryOffKeepsAndRecordsNothing) {
  const EnvSetting off("TLMENU_HISTORY", "0");
  ASSERT_EQ(Form(dirs, {"S"}), 0);
  Put(installed, "edited by hand", 700000000);
  ASSERT_EQ(Form(dirs, {"S"}), 0);
  EXPECT_FALSE(FileExists(dirs.backup + "/history"));
}

// The oldest records go with their kept versions, at the end of a run; the newest always stays.
TEST_F(HistoryTest, TheBoundsDropTheOldestRuns) {
  const EnvSetting runs("TLMENU_HISTORY", "2");
  for (int edit = 0; edit < 3; ++edit) {
    ASSERT_EQ(Form(dirs, {"S"}), 0);
    Put(installed, "edited " + std::to_string(edit), 700000000 + edit);
  }
  ASSERT_EQ(Form(dirs, {"S"}), 0);
  EXPECT_EQ(HistoryNames(dirs),
            (std::vector<std::string>{"3/1.A.pat", "3/journal", "4/1.A.pat", "4/journal"}));
  EXPECT_EQ(ReadFile(dirs.backup + "/history/4/1.A.pat"), "edited 2");

  const EnvSetting bytes("TLMENU_HISTORY_BYTES", "10");  // less than one kept version
  Put(installed, "edited again", 800000000);
  ASSERT_EQ(Form(dirs, {"S"}), 0);
  EXPECT_EQ(HistoryNames(dirs), (std::vector<std::string>{"5/1.A.pat", "5/journal"}));
}

// Where no link can be made (another file system, FAT) the version is kept by a flushed copy with
// its stamp and bits; a copy that fails (a full disk) stops the run before the patch is replaced.
TEST_F(HistoryTest, WithoutLinksAVersionIsKeptByAFlushedCopy) {
  ASSERT_EQ(Form(dirs, {"S"}), 0);
  Put(installed, "edited by hand", 700000000, 0600);
  const Facts edited = FactsOf(installed);
  {
    CallRecorder recorder;
    recorder.Fail(CallFault::On("write").PathHolds("/history/2/1.A.pat").Error(ENOSPC));
    recorder.Fail(CallFault::On("copy_file_range").Error(ENOSYS));
    recorder.Fail(CallFault::On("linkat").Error(EXDEV));
    EXPECT_EQ(Form(dirs, {"S"}), 101);
  }
  EXPECT_EQ(FactsOf(installed), edited);
  EXPECT_EQ(FactsOf(dirs.backup + "/A.pat").bytes, "original A");
  for (const std::string& name : HistoryNames(dirs))
    EXPECT_EQ(name.find(".A.pat"), std::string::npos) << name;

  CallRecorder recorder;
  recorder.Fail(CallFault::On("linkat").Error(EXDEV));
  ASSERT_EQ(Form(dirs, {"S"}), 0);
  const std::string kept = dirs.backup + "/history/3/1.A.pat";
  EXPECT_EQ(FactsOf(kept), edited);
  EXPECT_NE(FactsOf(kept).inode, edited.inode);
  bool flushed = false;
  for (const RecordedCall& call : recorder.Calls())
    flushed |= call.name == "fsync" && call.path == kept;
  EXPECT_TRUE(flushed);
}

// An installed patch that is a symbolic link is kept by what it holds, as its backup would be.
TEST_F(HistoryTest, ALinkedPatchIsKeptByItsContents) {
  ASSERT_EQ(Form(dirs, {"S"}), 0);
  Put(root / "elsewhere.pat", "linked patch", 700000000);
  unlink(installed.c_str());
  ASSERT_EQ(symlink((root / "elsewhere.pat").c_str(), installed.c_str()), 0);
  ASSERT_EQ(Form(dirs, {"S"}), 0);
  const std::string kept = dirs.backup + "/history/2/1.A.pat";
  EXPECT_FALSE(fs::is_symlink(kept));
  EXPECT_EQ(FactsOf(kept).bytes, "linked patch");
  EXPECT_EQ(FactsOf(root / "elsewhere.pat").bytes, "linked patch");
}

}  // namespace

namespace {

// Each patch and each backup, with bytes, stamp, bits and owner: what an undo must give back.
struct Owned {
  Facts facts;
  uid_t owner = 0;
  bool operator==(const Owned& other) const { return facts == other.facts && owner == other.owner; }
};
std::ostream& operator<<(std::ostream& out, const Owned& o) {
  return out << o.facts << " owner " << o.owner;
}
std::map<std::string, Owned> PatchesAndBackups(const PatchDirs& dirs) {
  std::map<std::string, Owned> state;
  for (const std::string& dir : {dirs.midi, dirs.backup}) {
    for (const std::string& name : ListDir(dir)) {
      const std::string path = dir + "/" + name;
      struct stat info {};
      if (lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
      state[path.substr(dirs.sound.size())] = {FactsOf(path), info.st_uid};
    }
  }
  return state;
}

// An edit as an editor makes it: a new file renamed over the old one.
void EditByHand(const std::string& path, const std::string& bytes, long seconds, mode_t mode) {
  Put(path + ".new", bytes, seconds, mode);
  ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
}

}  // namespace

// The promise: a hand-edited patch that an install replaced comes back with --undo byte for byte,
// with its stamp, bits and (for a run as root) owner; the undo is a run of its own, so undoing it
// installs the collection patch again; undoing the first run puts the original back.
TEST_F(HistoryTest, AnUndoPutsAHandEditBackExactly) {
  ASSERT_EQ(Form(dirs, {"S"}), 0);
  EditByHand(installed, "edited by hand", 700000000, 0640);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(installed.c_str(), 4321, 4321), 0);
  }
  const auto edited = PatchesAndBackups(dirs);
  ASSERT_EQ(Form(dirs, {"S"}), 0);
  const auto installedAgain = PatchesAndBackups(dirs);
  ASSERT_NE(installedAgain, edited);

  ASSERT_EQ(Form(dirs, {"--undo"}), 0);
  EXPECT_EQ(PatchesAndBackups(dirs), edited);
  ASSERT_EQ(Form(dirs, {"--undo"}), 0);  // the undo undone
  EXPECT_EQ(PatchesAndBackups(dirs), installedAgain);
  ASSERT_EQ(Form(dirs, {"--undo", "1"}), 0);
  EXPECT_EQ(PatchesAndBackups(dirs),
            (std::map<std::string, Owned>{{"/midi/A.pat", {{"original A", 600000000, 0644}, 0}}}));
}

// A record holds names with their blanks, '%' and bytes above ASCII encoded, each on its own and
// in runs, and an undo finds every patch again by them.
TEST_F(HistoryTest, NamesThatTheRecordEncodesAreUndoneExactly) {
  const std::vector<std::string> names = {"B C.pat", "D%41.pat", "\xc3\x96L.pat", "%  %.pat"};
  for (const std::string& name : names) {
    Put(dirs.collection + "/" + name, "collection " + name, 1000000000);
    Put(dirs.midi + "/" + name, "original " + name, 600000000);
  }
  ASSERT_EQ(Form(dirs, {"S"}), 0);
  for (const std::string& name : names) {
    EditByHand(dirs.midi + "/" + name, "edited " + name, 700000000, 0644);
  }
  const auto edited = PatchesAndBackups(dirs);
  ASSERT_EQ(Form(dirs, {"S"}), 0);
  ASSERT_NE(PatchesAndBackups(dirs), edited);
  ASSERT_EQ(Form(dirs, {"--undo"}), 0);
  EXPECT_EQ(PatchesAndBackups(dirs), edited);
}

// An undo that cannot be exact says why for each patch and changes nothing, with 65: a kept version
// gone, a collection patch it would copy again changed.
TEST_F(HistoryTest, AnUndoThatCannotBeExactChangesNothing) {
  Put(dirs.collection + "/B.pat", "collection B", 1000000000);
  Put(dirs.midi + "/B.pat", "original B", 600000000);
  ASSERT_EQ(Form(dirs, {"S"}), 0);
  EditByHand(installed, "edited A", 700000000, 0644);
  Put(dirs.collection + "/B.pat", "collection B, newer", 1100000000);
  ASSERT_EQ(Form(dirs, {"S"}), 0);  // keeps the edit of A; B's older copy is the collection's

  struct Case {
    const char* name;
    std::function<void()> spoil, mend;
    std::string said;
  };
  const std::string kept = dirs.backup + "/history/2/1.A.pat";
  const std::vector<Case> cases = {
      {"a kept version gone", [&] { rename(kept.c_str(), (root / "aside").c_str()); },
       [&] { rename((root / "aside").c_str(), kept.c_str()); }, "the kept version " + kept},
      {"the collection patch changed",
       [&] { Put(dirs.collection + "/B.pat", "collection B, changed", 1200000000); },
       [&] { Put(dirs.collection + "/B.pat", "collection B, newer", 1100000000); },
       "the collection patch " + dirs.collection + "/B.pat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    const auto before = PatchesAndBackups(dirs);
    const auto history = HistoryNames(dirs);
    const ProcessResult dry = RunOnDirs(dirs, {"-n", "--undo"});
    EXPECT_EQ(dry.exitCode, 65);
    const ProcessResult undo = RunOnDirs(dirs, {"--undo"});
    EXPECT_EQ(undo.exitCode, 65);
    EXPECT_NE(undo.err.find(c.said), std::string::npos) << undo.err;
    EXPECT_EQ(PatchesAndBackups(dirs), before);
    EXPECT_EQ(HistoryNames(dirs), history) << "an undo that changes nothing leaves no record";
    c.mend();
  }
}

// The dry run of an undo shows what the undo then does, one line per patch, and a script reads the
// same steps in its document.
TEST_F(HistoryTest, TheDryRunOfAnUndoIsWhatItDoes) {
  Put(dirs.collection + "/B.pat", "collection B", 1000000000);
  Put(dirs.midi + "/B.pat", "original B", 600000000);
  ASSERT_EQ(Form(dirs, {"S"}), 0);
  EditByHand(installed, "edited A", 700000000, 0644);
  ASSERT_EQ(Form(dirs, {"S"}), 0);
  const auto afterFirst = PatchesAndBackups(dirs);
  ASSERT_EQ(Form(dirs, {"R"}), 0);
  const ProcessResult dry = RunOnDirs(dirs, {"-n", "--undo", "2"});
  EXPECT_EQ(dry.out,
            "undo run 3: back up B again, then put back B as collection patch B\n"
            "undo run 3: back up A again, then put back A as collection patch A\n"
            "undo run 2: put back A as it was (kept version)\n"
            "0 to install, 3 to restore, 0 passed over, 0 already in place\n");
  EXPECT_EQ(dry.exitCode, 0);
  ASSERT_EQ(Form(dirs, {"--undo", "2"}), 0);
  auto expected = afterFirst;
  expected["/midi/A.pat"] = {{"edited A", 700000000, 0644}, geteuid()};
  EXPECT_EQ(PatchesAndBackups(dirs), expected);
}

namespace {

int RecordCount(const PatchDirs& dirs) {
  int records = 0;
  for (const std::string& name : HistoryNames(dirs)) records += name.ends_with("/journal") ? 1 : 0;
  return records;
}

}  // namespace

// A user's week, in a seeded random order: installs, restores, menu choices, the preparations and
// hand edits (as an editor makes them: a new file under the name). Then every run is undone, newest
// first, one --undo at a time, and after each every patch and every backup (bytes, stamp, bits,
// owner) is as it was before the run undone.
TEST(HistoryWeekTest, EveryRunOfAWeekIsUndoneExactly) {
  const EnvSetting runs("TLMENU_HISTORY", "1000");
  for (const unsigned seed : {1u, 2u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir root;
    const PatchDirs dirs(root);
    const std::vector<std::string> names = {"ACPIANO", "HONKY", "EPIANO1", "CELLO", "ORGAN1"};
    long stamp = 1000000000;
    for (const std::string& name : names) {
      Put(dirs.midi + "/" + name + ".pat", "original " + name, 600000000 + (stamp % 1000));
      Put(dirs.collection + "/" + name + ".pat", "collection " + name, stamp += 10);
    }
    Put(dirs.collection + "/BRIGHT.pat", "collection BRIGHT", stamp += 10);
    Put(dirs.collection + "/SOFT.pat", "collection SOFT", stamp += 10);
    dirs.Inifile('0', "#*Pianos*Factory*Bright*Soft\nGrand*ACPIANO*BRIGHT*SOFT\nHonky*HONKY*_*/\n");
    dirs.Inifile('P', "x*HONKY\ny*CELLO\n");
    dirs.Inifile('Q', "x*ORGAN1*_\n");
    const std::vector<std::vector<std::string>> forms = {{"S"},      {"R"}, {"0", "1"},
                                                         {"0", "2"}, {"P"}, {"Q"}};
    std::mt19937 random(seed);
    std::map<int, std::map<std::string, Owned>> before;  // by run number
    const auto run = [&](const std::vector<std::string>& form) {
      const auto state = PatchesAndBackups(dirs);
      const int records = RecordCount(dirs);
      ASSERT_EQ(Form(dirs, form), 0) << form[0];
      if (RecordCount(dirs) > records) before[records + 1] = state;
    };
    // A day's hand edit is followed by a run, then by S, so that every edit is in some run's
    // "before" and none is left between two runs for an undo to pass by.
    for (int day = 0; day < 10; ++day) {
      // An editor replaces the file it saves: a patch whose original is in place (no backup) would
      // lose it, as it would without tlmenu, so only backed-up patches are edited.
      const std::string name = names[random() % names.size()];
      const bool edit = random() % 3 == 0 && FileExists(dirs.backup + "/" + name + ".pat");
      if (edit) {
        const std::string path = dirs.midi + "/" + name + ".pat";
        const mode_t modes[] = {0600, 0640, 0644};
        EditByHand(path, "edit " + std::to_string(day), 700000000 + day, modes[random() % 3]);
      }
      run(forms[random() % forms.size()]);
      if (edit) run({"S"});
    }
    ASSERT_GE(before.size(), 5u);
    // Each patch (with its backup) is put back as it stood before the oldest undone run that
    // changed it; a patch that none of them changed stays as the week left it, hand edits and all.
    const auto week = PatchesAndBackups(dirs);
    std::map<int, std::set<std::string>> changed;  // the patches' file names, by run
    for (const RunRecord& record : ReadRunRecords(dirs.backup + "/history")) {
      for (const RecordedPatch& patch : record.patches) changed[record.number].insert(patch.name);
    }
    const auto of = [](const std::map<std::string, Owned>& state, const std::string& file) {
      std::map<std::string, Owned> part;
      for (const std::string& key : {"/midi/" + file, "/midi/backup/" + file}) {
        if (state.count(key)) part[key] = state.at(key);
      }
      return part;
    };
    for (auto undone = before.rbegin(); undone != before.rend(); ++undone) {
      SCOPED_TRACE("undo " + std::to_string(undone->first));
      ASSERT_EQ(Form(dirs, {"--undo", std::to_string(undone->first)}), 0);
      const auto now = PatchesAndBackups(dirs);
      for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string file = name + ".pat";
        const std::map<std::string, Owned>* expected = &week;
        for (auto later = before.lower_bound(undone->first); later != before.end(); ++later) {
          if (changed[later->first].count(file)) {
            expected = &later->second;
            break;
          }
        }
        ASSERT_EQ(of(now, file), of(*expected, file));
      }
    }
  }
}

namespace {

// Every file's bytes under the sound directory's patches, backups and history.
std::set<std::string> AllBytes(const PatchDirs& dirs) {
  std::set<std::string> bytes;
  std::error_code ignored;
  for (const auto& entry : fs::recursive_directory_iterator(dirs.midi, ignored)) {
    if (entry.is_regular_file() && entry.path().filename() != "journal")
      bytes.insert(ReadFile(entry.path().string()));
  }
  return bytes;
}

// The form run in a child killed at its `call`-th system call (0: never); its exit status, or 128
// + the signal.
int KilledAt(const PatchDirs& dirs, const std::vector<std::string>& form, int call,
             int* calls = nullptr) {
  std::fflush(stdout);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    int count = 0;
    {
      CallRecorder recorder;
      // The kernel's list of journals changes with what else the machine mounts, and reading it
      // takes a call per entry: no device is taken to have one, so that every run of the form
      // makes the same calls.
      recorder.Fail(CallFault::On("readlinkat").PathHolds("/sys/dev/block").Error(ENOENT));
      recorder.Fail(CallFault::On("").BeforeCall([&](const RecordedCall&) {
        if (++count == call) raise(SIGKILL);
      }));
      const int code = Form(dirs, form);
      if (write(pipeFds[1], &count, sizeof count) != sizeof count) _exit(97);
      _exit(code);
    }
  }
  close(pipeFds[1]);
  int counted = 0;
  if (read(pipeFds[0], &counted, sizeof counted) == sizeof counted && calls != nullptr)
    *calls = counted;
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return ExitCodeOf(status);
}

}  // namespace

// A kill at any system call of a run that keeps a version, and of an undo, loses no original and
// no version: each is still under its name, in the backup or in the history, and the next run and
// undo put everything back.
TEST_F(HistoryTest, AKillAtAnyCallOfAKeepingRunOrAnUndoLosesNothing) {
  for (const bool undo : {false, true}) {
    SCOPED_TRACE(undo ? "the undo" : "the install");
    const auto prepare = [&](const PatchDirs& d) {
      Put(d.collection + "/A.pat", "collection A", 1000000000);
      Put(d.midi + "/A.pat", "original A", 600000000);
      ASSERT_EQ(Form(d, {"S"}), 0);
      EditByHand(d.midi + "/A.pat", "edited A", 700000000, 0644);
      if (undo) {
        ASSERT_EQ(Form(d, {"S"}), 0);
      }
    };
    const std::vector<std::string> form =
        undo ? std::vector<std::string>{"--undo"} : std::vector<std::string>{"S"};
    int calls = 0;
    {
      TempDir fresh;
      const PatchDirs d(fresh);
      prepare(d);
      ASSERT_EQ(KilledAt(d, form, 0, &calls), 0);
    }
    ASSERT_GT(calls, 10);
    for (int call = 1; call <= calls; ++call) {
      SCOPED_TRACE("killed at call " + std::to_string(call));
      TempDir fresh;
      const PatchDirs d(fresh);
      prepare(d);
      ASSERT_EQ(KilledAt(d, form, call), 128 + SIGKILL);
      const std::set<std::string> left = AllBytes(d);
      EXPECT_TRUE(left.count("original A") && left.count("edited A"));
      EXPECT_EQ(ReadFile(d.backup + "/A.pat"), "original A");
      // The next run finishes what was cut off; undoing back to the start gives the original.
      ASSERT_EQ(Form(d, form), 0);
      ASSERT_EQ(Form(d, {"--undo", "1"}), 0);
      EXPECT_EQ(FactsOf(d.midi + "/A.pat"), (Facts{"original A", 600000000, 0644}));
      EXPECT_FALSE(FileExists(d.backup + "/A.pat"));
    }
  }
}

namespace {

// How a run is carried out: one patch at a time or in batches, and whether hard links are made.
struct RunKind {
  const char* what;
  unsigned long type;
  bool links;
};
const std::vector<RunKind> kRunKinds = {
    {"one patch at a time", TMPFS_MAGIC, true},
    {"in batches", XFS_SUPER_MAGIC, true},
    {"one patch at a time, by copies, names not kept in order", MSDOS_SUPER_MAGIC, false},
    {"in batches, by copies", XFS_SUPER_MAGIC, false},
};
void AnswerAs(CallRecorder& recorder, const RunKind& kind) {
  recorder.FileSystemType(kind.type);
  if (!kind.links) recorder.Fail(CallFault::On("linkat").Error(EPERM));
}

// Another run that found no backup directory at its start took no lock, and may make a patch's
// backup between this run's plan and its own backup: the patch under the installed name is then
// no original, and it is kept like a hand edit. The undo puts it back and leaves the other run's
// backup as it is.
TEST(HistoryRaceTest, ABackupMadeMeanwhileLeavesTheInstalledVersionKept) {
  for (const RunKind& kind : kRunKinds) {
    SCOPED_TRACE(kind.what);
    TempDir fresh;
    const PatchDirs d{fresh};
    Put(d.collection + "/A.pat", "collection A", 1000000000);
    Put(d.midi + "/A.pat", "installed A", 600000000);
    const std::string backup = d.backup + "/A.pat";
    {
      CallRecorder recorder;
      AnswerAs(recorder, kind);
      // The backup's link, or the rename of its copy, meets the other run's backup.
      recorder.Fail(CallFault::On(kind.links ? "linkat" : "renameat2")
                        .PathHolds("/backup/A.pat")
                        .Only(1)
                        .Before([&] { Put(backup, "another run's backup", 500000000); }));
      EXPECT_EQ(Form(d, {"S"}), 0);
    }
    EXPECT_EQ(FactsOf(d.midi + "/A.pat").bytes, "collection A");
    EXPECT_EQ(FactsOf(backup), (Facts{"another run's backup", 500000000, 0644}));
    EXPECT_EQ(Form(d, {"--undo"}), 0);
    EXPECT_EQ(PatchesAndBackups(d),
              (std::map<std::string, Owned>{
                  {"/midi/A.pat", {{"installed A", 600000000, 0644}, 0}},
                  {"/midi/backup/A.pat", {{"another run's backup", 500000000, 0644}, 0}}}));
  }
}

// An install passed over once its backup was made (its collection patch changed while it was
// copied) leaves that backup, and the record says so: the undo takes it away again, and the patch
// stands as it did before the run, with no backup.
TEST(HistoryRaceTest, AnInstallPassedOverAfterItsBackupIsUndoneWithTheBackup) {
  for (const RunKind& kind : kRunKinds) {
    SCOPED_TRACE(kind.what);
    TempDir fresh;
    const PatchDirs d{fresh};
    Put(d.collection + "/A.pat", "collection A", 1000000000);
    Put(d.midi + "/A.pat", "original A", 600000000);
    const auto before = PatchesAndBackups(d);
    {
      CallRecorder recorder;
      AnswerAs(recorder, kind);
      const std::string source = d.collection + "/A.pat";
      // Its first read, by the kernel's copy or by a buffer.
      static bool grown;
      grown = false;
      for (const char* reading : {"copy_file_range", "read"}) {
        recorder.Fail(CallFault::On(reading).PathHolds("timbrex/A.pat").Before([source] {
          if (!grown) Put(source, "collection A, grown while copied", 1100000000);
          grown = true;
        }));
      }
      EXPECT_EQ(Form(d, {"S"}), 65);
    }
    ASSERT_EQ(FactsOf(d.midi + "/A.pat").bytes, "original A");
    ASSERT_EQ(FactsOf(d.backup + "/A.pat").bytes, "original A");
    ASSERT_EQ(Form(d, {"--undo"}), 0);
    EXPECT_EQ(PatchesAndBackups(d), before);
  }
}

}  // namespace
