// Which flushes a change needs, by what the file system keeps in order across a power cut.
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

// Checks how facts about a file system become the flushes a change needs, and then where each fact
// comes from. FlushNeedsOf turns type, journal and mount options into needs; MountOptionsFor reads
// the options from a mount table, JournalListedFor looks for a journal by device, and
// FlushNeedsFor starts from a directory and asks statfs. The first three tests work on given
// values and scratch directories, the last on a replaced statfs. Answers are remembered per
// directory, so ForgetSafeFileFacts has to come between two file systems.
constexpr unsigned long kZfs = 0x2FC12FC1;
// As one type number covers all three, only the journal fact can tell a journalled one from the
// rest.
constexpr unsigned long kExt = EXT4_SUPER_MAGIC;  // ext2, ext3 and ext4 alike

// Two questions per file system: are name changes kept in order, and is a file's data written
// before the rename that names it (over an existing name, or to a new one)?
TEST(FlushPolicy, EachFileSystemGetsTheFlushesItsOrderLacks) {
  struct Case {
    const char* what;
    FileSystemFacts facts;
    FlushNeeds needs;
  };
  constexpr FlushNeeds kAll{true, true, true}, kNone{false, false, false};
  // kNamesOnly says what the file system keeps in order by itself, so it is the two data flushes
  // that are set; kNewNamesData says which single flush is still needed.
  constexpr FlushNeeds kNamesOnly{false, true, true}, kNewNamesData{false, false, true};
  // On ext with a journal, data=writeback or noauto_da_alloc makes data need a flush before a
  // replace too, and unknown options are taken as that worse case. A type without a rule of its
  // own gets kAll, so doubt costs flushes and not data.
  const std::vector<Case> cases = {
      {"ext4 with a journal, data=ordered", {kExt, true, "rw,relatime"}, kNewNamesData},
      {"ext4, data=journal", {kExt, true, "rw,data=journal"}, kNewNamesData},
      {"ext4, data=writeback", {kExt, true, "rw,relatime,data=writeback"}, kNamesOnly},
      {"ext4, noauto_da_alloc", {kExt, true, "rw,noauto_da_alloc,errors=remount-ro"}, kNamesOnly},
      {"ext4 whose options are not known", {kExt, true, ""}, kNamesOnly},
      {"an option is matched whole", {kExt, true, "rw,xnoauto_da_alloc"}, kNewNamesData},
      {"ext2, or ext4 made without a journal",
       {kExt, false, "rw"},
       {true, true, true, true, false, true}},
      {"xfs", {XFS_SUPER_MAGIC, false, ""}, kNamesOnly},
      {"btrfs", {BTRFS_SUPER_MAGIC, false, ""}, kNewNamesData},
      {"zfs", {kZfs, false, ""}, kNone},
      {"tmpfs", {TMPFS_MAGIC, false, ""}, kNone},
      {"ramfs", {RAMFS_MAGIC, false, ""}, kNone},
      {"FAT", {MSDOS_SUPER_MAGIC, false, ""}, kAll},
      {"exFAT", {EXFAT_SUPER_MAGIC, false, ""}, {true, true, true, false, true, true, true}},
      {"a journal is trusted on ext only", {MSDOS_SUPER_MAGIC, true, "rw"}, kAll},
      {"NFS", {NFS_SUPER_MAGIC, false, ""}, kAll},
      {"overlayfs", {OVERLAYFS_SUPER_MAGIC, false, ""}, kAll},
      {"FUSE", {0x65735546, false, ""}, kAll},
      {"f2fs", {F2FS_SUPER_MAGIC, false, ""}, kAll},
      {"unknown", {0x12345678, false, ""}, kAll},
  };
  for (const Case& c : cases) {
    const FlushNeeds got = FlushNeedsOf(c.facts);
    EXPECT_EQ(got.names, c.needs.names) << c.what;
    EXPECT_EQ(got.dataBeforeReplace, c.needs.dataBeforeReplace) << c.what;
    EXPECT_EQ(got.dataBeforeNewName, c.needs.dataBeforeNewName) << c.what;
    EXPECT_EQ(got.wholeFileSystem, c.needs.wholeFileSystem) << c.what;
    EXPECT_EQ(got.removeBeforeReplace, c.needs.removeBeforeReplace) << c.what;
    EXPECT_EQ(got.workFolder, c.needs.workFolder) << c.what;
    EXPECT_EQ(got.chainWhileEmpty, c.needs.chainWhileEmpty) << c.what;
  }
}

// The options come from the line of the directory's device, after the " - TYPE SOURCE" part.
TEST(FlushPolicy, MountOptionsAreThoseOfTheDirectorysDevice) {
  TempDir root;
  const std::string mountInfo = root / "mountinfo";
  // The third field is the device, and the options wanted are the last field, not the per-mount
  // ones such as rw,relatime near the middle. The fields before the lone dash vary in number
  // (none, shared:1, or shared:7 master:2), so they cannot be counted off. \040 is the table's way
  // to write a blank, which keeps the source a single field. Device 254:2 stands on two lines with
  // equal options, so either line may answer.
  WriteFile(mountInfo,
            "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
            "29 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw,errors=remount-ro\n"
            "31 29 254:2 / /srv rw,noatime shared:7 master:2 - ext4 /dev/my\\040disk "
            "rw,noauto_da_alloc\n"
            "32 29 254:3 / /mnt rw - ext4 /dev/vdc\n"
            "33 29 254:2 /sub /srv2 rw shared:8 - ext4 /dev/my\\040disk rw,noauto_da_alloc");
  struct Case {
    dev_t device;
    const char* options;
  };
  for (const Case& c : std::vector<Case>{{makedev(254, 1), "rw,errors=remount-ro"},
                                         {makedev(254, 2), "rw,noauto_da_alloc"},
                                         {makedev(254, 3), ""},  // a line cut short
                                         {makedev(254, 9), ""},
                                         {makedev(0, 21), "rw"}}) {
    EXPECT_EQ(MountOptionsFor(c.device, mountInfo), c.options)
        << major(c.device) << ":" << minor(c.device);
  }
  // A table that cannot be read gives the same empty answer as a device not listed, which on ext
  // leads to the data flushes of kNamesOnly.
  EXPECT_EQ(MountOptionsFor(makedev(254, 1), root / "none"), "");
}

// A kernel's view made in a scratch directory: devices by number, and the journals it lists.
TEST(FlushPolicy, AJournalCountsWhenTheKernelListsOneForTheDirectorysDevice) {
  TempDir root;
  const std::string devices = root / "dev-block", journals = root / "jbd2";
  MakeDirs(devices);
  MakeDirs(journals);
  // The last part of each target is the kernel's name for the device, so 8:1 is sda1. The targets
  // are not made here, so the links lead nowhere and only their text can give the name.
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
  // An entry is the device name, a dash and the journal's inode number. In dm-0-8 the name has a
  // dash of its own, so cutting at the first dash would give the wrong device.
  for (const char* entry : {"sda1-8", "sdb10-8", "dm-0-8", "nvme0n1p2-8", "dm-1-x"}) {
    MakeDirs(journals + "/" + entry);
  }
  struct Case {
    dev_t device;
    bool listed;
  };
  // A bare prefix is not enough: sdb10-8 begins with both sdb and sdb1, but what follows those is
  // "10-8" and "0-8" and not a dash with a number.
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
  // Without a journal list the answer is no, even for 8:1, which was found above; the needs then
  // fall on the side of more flushes.
  EXPECT_FALSE(JournalListedFor(makedev(8, 1), devices, root / "no-journals"));
}

// What statfs says of a directory decides, once per directory until forgotten.
TEST(FlushPolicy, TheDirectorysFileSystemDecides) {
  TempDir dir;
  seam::SystemCallsRestorer restore;
  // Static because the replacement for statfs below captures nothing and can reach only variables
  // that outlive the call.
  static unsigned long type;
  static int statfsCalls;
  seam::sys.statfs = [](const char*, struct statfs* info) {
    ++statfsCalls;
    // Type 0 is this test's own sign for a statfs that is refused.
    if (type == 0) {
      errno = EACCES;
      return -1;
    }
    *info = {};
    // The type of f_type differs between platforms, so the cast follows whatever the structure
    // declares.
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
    // Without this the directory would be answered from the round before: the new type would go
    // unseen and the call count would stay 0.
    ForgetSafeFileFacts();
    type = c.type;
    statfsCalls = 0;
    EXPECT_EQ(FlushNeedsFor(dir.path()).names, c.needSync);
    // True in all three rounds: XFS orders names but not data, FAT needs everything, and a refused
    // statfs is treated like an unknown file system.
    EXPECT_EQ(FlushNeedsFor(dir.path()).dataBeforeReplace, true);
    EXPECT_EQ(FlushNeedsFor(dir.path()).names, c.needSync);
    // Three questions, one call; the refused round expects the same, so a failure is remembered as
    // well.
    EXPECT_EQ(statfsCalls, 1);
  }
  // The replaced statfs made these facts up, so they must not stay behind for later tests.
  ForgetSafeFileFacts();
}

}  // namespace
