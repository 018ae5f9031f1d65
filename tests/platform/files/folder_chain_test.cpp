// An empty folder given its chain of clusters, on a model of how exFAT sizes a folder: whole
// clusters, enough for the directory entries of the names it holds, never given back.
#include "platform/files/folder_chain.h"

#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/safe_files.h"
#include "platform/files/system_calls.h"
#include "support/call_recorder.h"
#include "support/fixture.h"

namespace {

constexpr uint64_t kCluster = 4096;

// The folder the model sizes, and the size it has reached.
struct FolderModel {
  ino_t inode = 0;
  std::string path;
  uint64_t size = kCluster;
};
FolderModel model;
seam::SystemCalls realCalls;

// Each name takes an entry for the file, one for its stream and one per 15 of its characters.
uint64_t ModelSize() {
  uint64_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(model.path)) {
    const size_t length = entry.path().filename().string().size();
    bytes += 32 * (2 + (length + 14) / 15);
  }
  const uint64_t clusters = bytes / kCluster + 1;
  model.size = std::max(model.size, clusters * kCluster);
  return model.size;
}

int ModelFstatat(int dirFd, const char* path, struct stat* info, int flags) {
  const int result = realCalls.fstatat.call(dirFd, path, info, flags);
  if (result == 0 && S_ISDIR(info->st_mode) && info->st_ino == model.inode)
    info->st_size = static_cast<off_t>(ModelSize());
  return result;
}

int ExFatStatfs(const char* path, struct statfs* info) {
  const int result = realCalls.statfs.call(path, info);
  info->f_type = EXFAT_SUPER_MAGIC;
  info->f_bsize = kCluster;
  return result;
}

int ExFatFstatfs(int fd, struct statfs* info) {
  const int result = realCalls.fstatfs.call(fd, info);
  info->f_type = EXFAT_SUPER_MAGIC;
  info->f_bsize = kCluster;
  return result;
}

// A folder on the model's exFAT, the lock held on it.
class FolderChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDirs(dir);
    struct stat info {};
    stat(dir.c_str(), &info);
    model = FolderModel{info.st_ino, dir, kCluster};
    realCalls = seam::sys;
    seam::sys.fstatat = ModelFstatat;
    seam::sys.statfs = ExFatStatfs;
    seam::sys.fstatfs = ExFatFstatfs;
    ForgetSafeFileFacts();
    ASSERT_TRUE(LockDirectory(dir));
  }
  void TearDown() override {
    UnlockDirectory();
    ForgetSafeFileFacts();
  }

  // The folder's size now, as the model has it.
  static uint64_t Size() { return ModelSize(); }

  TempDir root;
  const std::string dir = root / "backup";
  seam::SystemCallsRestorer restorer;
};

// What was seen at one call: its name, and the folder's size just before it.
struct Seen {
  std::string call;
  uint64_t size;
};

// The folder grows a cluster before the one-byte file takes the cluster after it, and again after
// that file, so that the second growth cannot be into the next cluster whatever the first found;
// that is on the disk before the placeholders go, and their removal is flushed too. A folder so
// grown is not asked for again.
TEST_F(FolderChainTest, TheFolderGrowsOnEachSideOfTheOneByteFileAndIsFlushedBeforeItIsEmptied) {
  EXPECT_TRUE(FolderMayLackChain(dir));
  std::vector<Seen> seen;
  bool took = false;
  {
    CallRecorder recorder;
    recorder.Fail(CallFault::On("").BeforeCall([&](const RecordedCall& call) {
      if (call.name == "write" || call.name == "fsync" || call.name == "unlinkat")
        seen.push_back({call.name, Size()});
    }));
    took = GiveFolderItsChain(dir);
  }
  EXPECT_TRUE(took);
  size_t write = seen.size(), flush = seen.size(), firstRemoval = seen.size();
  for (size_t i = 0; i < seen.size(); ++i) {
    if (seen[i].call == "write" && write == seen.size()) write = i;
    if (seen[i].call == "fsync" && flush == seen.size()) flush = i;
    if (seen[i].call == "unlinkat" && firstRemoval == seen.size()) firstRemoval = i;
  }
  ASSERT_LT(write, seen.size()) << "no file of one byte";
  ASSERT_LT(flush, seen.size()) << "no flush";
  EXPECT_EQ(seen[write].size, 2 * kCluster) << "the file of one byte came before the first growth";
  EXPECT_EQ(seen[flush].size, 3 * kCluster) << "no growth after the file of one byte";
  EXPECT_LT(write, flush);
  EXPECT_LT(flush, firstRemoval) << "placeholders removed before the growth was flushed";
  EXPECT_EQ(seen.back().call, "fsync") << "the removals are not flushed";
  EXPECT_EQ(ListDir(dir), std::vector<std::string>{});
  EXPECT_FALSE(FolderMayLackChain(dir));
}

// Where a name, the one-byte file's cluster or a flush is refused, the folder is left as empty as
// it was and the run goes on; without the lock nothing is made.
TEST_F(FolderChainTest, AForcingThatCannotTakeLeavesTheFolderEmptyAndStopsNothing) {
  struct Case {
    const char* what;
    CallFault fault;
    bool unlock = false;
  };
  std::vector<Case> cases;
  cases.push_back({"a full disk at the third placeholder",
                   CallFault::On("openat").PathHolds("/.tlmenu.").Only(3).Error(ENOSPC)});
  cases.push_back({"no cluster for the file of one byte", CallFault::On("write").Error(ENOSPC)});
  cases.push_back({"the flush fails", CallFault::On("fsync").Only(1).Error(EIO)});
  cases.push_back({"the folder's size cannot be seen",
                   CallFault::On("fstatat").PathHolds("/backup").From(3).Error(EIO)});
  cases.push_back({"no lock", CallFault::On("nothing"), true});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.unlock) UnlockDirectory();
    model.size = kCluster;
    const bool refusedFlush = c.fault.name == "fsync";
    bool took = true;
    int made = 0;
    {
      CallRecorder recorder;
      recorder.Fail(std::move(c.fault));
      took = GiveFolderItsChain(dir);
      for (const RecordedCall& call : recorder.Calls())
        made += call.name == "openat" && call.path.find("/.tlmenu.") != std::string::npos;
    }
    EXPECT_FALSE(took);
    EXPECT_EQ(ListDir(dir), std::vector<std::string>{});
    if (c.unlock) {
      EXPECT_EQ(made, 0);
    }
    if (refusedFlush) {
      EXPECT_GT(made, 0);
    }
    ASSERT_TRUE(LockDirectory(dir));
  }
}

// Only a file system that chains its folders late is asked about, and only its folders that have
// not grown past two clusters.
TEST_F(FolderChainTest, OnlyAFolderOfAtMostTwoClustersOnExFatMayLackItsChain) {
  struct Case {
    const char* what;
    unsigned long type;
    uint64_t size;
    bool mayLack;
  };
  for (const Case& c : {Case{"exFAT, one cluster", EXFAT_SUPER_MAGIC, kCluster, true},
                        Case{"exFAT, two clusters", EXFAT_SUPER_MAGIC, 2 * kCluster, true},
                        Case{"exFAT, three clusters", EXFAT_SUPER_MAGIC, 3 * kCluster, false},
                        Case{"FAT", MSDOS_SUPER_MAGIC, kCluster, false},
                        Case{"ext4", EXT4_SUPER_MAGIC, kCluster, false}}) {
    SCOPED_TRACE(c.what);
    ForgetSafeFileFacts();
    ASSERT_TRUE(LockDirectory(dir));
    model.size = c.size;
    CallRecorder recorder;
    recorder.FileSystemType(c.type);
    EXPECT_EQ(FolderMayLackChain(dir), c.mayLack);
  }
}

}  // namespace
