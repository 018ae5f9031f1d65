#include "platform/files/flush_policy.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "platform/files/system_calls.h"

namespace {
constexpr unsigned long kZfsMagic = 0x2FC12FC1;
constexpr const char* kBlockDevices = "/sys/dev/block";
constexpr const char* kJournals = "/proc/fs/jbd2";

// The name the kernel gives the block device, as the last component of its directory ("sda1",
// "dm-0", "nvme0n1p2"); empty when it is not known.
std::string BlockDeviceName(dev_t device, const std::string& blockDevices) {
  const std::string number =
      blockDevices + "/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
  char target[4096];
  const ssize_t length = readlink(number.c_str(), target, sizeof target - 1);
  if (length <= 0) return {};
  const std::string_view path(target, static_cast<size_t>(length));
  const size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// "NAME-INODE" for the device NAME.
bool NamesJournalOf(std::string_view entry, const std::string& device) {
  if (entry.size() <= device.size() + 1 || entry.substr(0, device.size()) != device) return false;
  if (entry[device.size()] != '-') return false;
  for (char c : entry.substr(device.size() + 1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}
}  // namespace

// The ext family shares one magic number: ext2 never journals, and ext3 or ext4 can be made or
// mounted without a journal, which the mount table does not show. Only a journal that the kernel
// lists for the device is trusted. The other trusted ones always journal or copy on write, or
// live in memory and cannot lose anything to a power cut that they would not lose whole.
bool NameChangesNeedSync(const FileSystemFacts& facts) {
  switch (facts.type) {
    case EXT4_SUPER_MAGIC:
      return !facts.journalListed;
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case kZfsMagic:
      return false;
    default:
      return true;
  }
}

bool JournalListedFor(dev_t device, const std::string& blockDevices, const std::string& journals) {
  const std::string name = BlockDeviceName(device, blockDevices);
  if (name.empty()) return false;
  DIR* listing = OpenListing(AT_FDCWD, journals.c_str());
  if (listing == nullptr) return false;
  bool listed = false;
  while (dirent* entry = sys.readdir(listing)) {
    if (NamesJournalOf(entry->d_name, name)) {
      listed = true;
      break;
    }
  }
  sys.closedir(listing);
  return listed;
}

bool LookAtFileSystem(const std::string& dir, FileSystemFacts& facts) {
  struct statfs info;
  if (sys.statfs(dir.c_str(), &info) != 0) return false;
  facts.type = static_cast<unsigned long>(info.f_type);
  facts.journalListed = false;
  if (facts.type == EXT4_SUPER_MAGIC) {
    struct stat st;
    if (sys.fstatat(AT_FDCWD, dir.c_str(), &st, 0) != 0) return false;
    facts.journalListed = JournalListedFor(st.st_dev, kBlockDevices, kJournals);
  }
  return true;
}
