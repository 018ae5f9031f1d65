// When the backup directory is flushed between a backup link and the rename that relies on it:
// only the file systems known to keep name changes in order go without.
#include "platform/files/flush_policy.h"

#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/files/safe_files.h"
#include "platform/files/system_calls.h"
#include "support/fixture.h"

namespace {

constexpr unsigned long kZfs = 0x2FC12FC1;
constexpr unsigned long kExt = EXT4_SUPER_MAGIC;  // ext2, ext3 and ext4 alike

TEST(FlushPolicy, OnlyFileSystemsThatOrderTheirNameChangesGoWithoutTheFlush) {
  struct Case {
    const char* what;
    FileSystemFacts facts;
    bool needSync;
  };
  const std::vector<Case> cases = {
      {"ext3 or ext4 with a journal", {kExt, true}, false},
      {"ext2, or ext4 made without a journal", {kExt, false}, true},
      {"xfs", {XFS_SUPER_MAGIC, false}, false},
      {"btrfs", {BTRFS_SUPER_MAGIC, false}, false},
      {"zfs", {kZfs, false}, false},
      {"tmpfs", {TMPFS_MAGIC, false}, false},
      {"ramfs", {RAMFS_MAGIC, false}, false},
      {"FAT", {MSDOS_SUPER_MAGIC, false}, true},
      {"a journal is trusted on ext only", {MSDOS_SUPER_MAGIC, true}, true},
      {"NFS", {NFS_SUPER_MAGIC, false}, true},
      {"overlayfs", {OVERLAYFS_SUPER_MAGIC, false}, true},
      {"f2fs", {F2FS_SUPER_MAGIC, false}, true},
      {"unknown", {0x12345678, false}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NameChangesNeedSync(c.facts), c.needSync) << c.what;
  }
}

// A kernel's view made in a scratch directory: devices by number, and the journals it lists.
TEST(FlushPolicy, AJournalCountsWhenTheKernelListsOneForTheDirectorysDevice) {
  TempDir root;
  const std::string devices = root / "dev-block", journals = root / "jbd2";
  MakeDirs(devices);
  MakeDirs(journals);
  const std::vector<std::pair<const char*, const char*>> links = {
      {"8:1", "../../devices/pci0000:00/ata1/block/sda/sda1"},
      {"8:16", "../../devices/pci0000:00/ata2/block/sdb"},
      {"8:17", "../../devices/pci0000:00/ata2/block/sdb/sdb1"},
      {"254:0", "../../devices/virtual/block/dm-0"},
      {"254:1", "../../devices/virtual/block/dm-1"},
      {"259:2", "../../devices/pci0000:00/nvme/nvme0/nvme0n1/nvme0n1p2"},
  };
  for (const auto& [number, target] : links) {
    ASSERT_EQ(symlink(target, (devices + "/" + number).c_str()), 0);
  }
  for (const char* entry : {"sda1-8", "sdb10-8", "dm-0-8", "nvme0n1p2-8", "dm-1-x"}) {
    MakeDirs(journals + "/" + entry);
  }
  struct Case {
    dev_t device;
    bool listed;
  };
  const std::vector<Case> cases = {
      {makedev(8, 1), true},    {makedev(254, 0), true},
      {makedev(259, 2), true},  {makedev(8, 16), false},  // sdb10's journal is not sdb's
      {makedev(8, 17), false},                            // nor sdb1's
      {makedev(254, 1), false},                           // "dm-1-x" names no inode
      {makedev(7, 0), false},                             // a device the kernel does not name
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JournalListedFor(c.device, devices, journals), c.listed)
        << major(c.device) << ":" << minor(c.device);
  }
  EXPECT_FALSE(JournalListedFor(makedev(8, 1), devices, root / "no-journals"));
}

// What statfs says of the backup directory decides, once per directory until forgotten.
TEST(FlushPolicy, TheBackupDirectorysFileSystemDecides) {
  TempDir dir;
  SystemCallsRestorer restore;
  static unsigned long type;
  static int statfsCalls;
  sys.statfs = [](const char*, struct statfs* info) {
    ++statfsCalls;
    if (type == 0) {
      errno = EACCES;
      return -1;
    }
    *info = {};
    info->f_type = static_cast<decltype(info->f_type)>(type);
    return 0;
  };
  struct Case {
    unsigned long type;
    bool needSync;
  };
  for (const Case& c : std::vector<Case>{
           {XFS_SUPER_MAGIC, false}, {MSDOS_SUPER_MAGIC, true}, {0, true}}) {  // statfs fails
    SCOPED_TRACE(c.type);
    ForgetSafeFileFacts();
    type = c.type;
    statfsCalls = 0;
    EXPECT_EQ(LinksNeedDirectorySync(dir.path()), c.needSync);
    EXPECT_EQ(LinksNeedDirectorySync(dir.path()), c.needSync);
    EXPECT_EQ(statfsCalls, 1);
  }
  ForgetSafeFileFacts();
}

}  // namespace
