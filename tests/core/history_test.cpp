// The history of the recent runs: which versions a run keeps, how, and for how long.
#include "core/history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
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
    recorder.Fail(CallFault::On("write").PathHolds("/history/").Error(ENOSPC));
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
