#include "platform/files/flush_policy.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/files/system_calls.h"

namespace {
constexpr unsigned long kZfsMagic = 0x2FC12FC1;
constexpr const char* kBlockDevices = "/sys/dev/block";
constexpr const char* kJournals = "/proc/fs/jbd2";
constexpr const char* kMountInfo = "/proc/self/mountinfo";

// The name the kernel gives the block device, as the last component of its directory ("sda1",
// "dm-0", "nvme0n1p2"); empty when it is not known.
std::string BlockDeviceName(dev_t device, const std::string& blockDevices) {
  const std::string number =
      blockDevices + "/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
  char target[4096];
  const ssize_t length = seam::sys.readlinkat(AT_FDCWD, number.c_str(), target, sizeof target - 1);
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

bool HasOption(std::string_view options, std::string_view option) {
  while (!options.empty()) {
    const size_t comma = options.find(',');
    if (options.substr(0, comma) == option) return true;
    if (comma == std::string_view::npos) break;
    options.remove_prefix(comma + 1);
  }
  return false;
}

// The whole of a small file of the kernel's; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path) {
  const int fd = seam::sys.openat(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = seam::sys.read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  seam::sys.close(fd);
  return text;
}
}  // namespace

// The ext family shares one magic number: ext2 never journals, and ext3 or ext4 can be made or
// mounted without a journal, which the mount table does not show. Only a journal that the kernel
// lists for the device is trusted. With its journal in the default data=ordered mode, ext4 also
// writes a file's data before the rename that replaces another file with it (auto_da_alloc);
// data=writeback or noauto_da_alloc turn that off. XFS journals names but never orders data.
// btrfs and ZFS write the data before the rename's commit. No file system orders the data of a
// rename to a new name except ZFS, whose intent log keeps every change in the order made, and the
// memory file systems, which lose everything or nothing. Every other one (FAT, exFAT, network
// and FUSE file systems, overlays, those not known) is trusted with nothing; exFAT moreover
// gets no rename over an existing name (removeBeforeReplace), and its empty folders are given their
// cluster chains (chainWhileEmpty). Where a folder's growth can be torn by a cut (ext without a
// journal: a split of its index; exFAT: its change from one run of clusters to a chain), the
// temporaries for the patches' folder are made in a working folder (workFolder).
FlushNeeds FlushNeedsOf(const FileSystemFacts& facts) {
  switch (facts.type) {
    case EXT4_SUPER_MAGIC: {
      if (!facts.journalListed) return {true, true, true, true, false, true};
      // Options that cannot be read (no mount table) leave the data's order unknown.
      const bool dataOrdered = !facts.options.empty() &&
                               !HasOption(facts.options, "data=writeback") &&
                               !HasOption(facts.options, "noauto_da_alloc");
      return {false, !dataOrdered, true};
    }
    case XFS_SUPER_MAGIC:
      return {false, true, true};
    case BTRFS_SUPER_MAGIC:
      return {false, false, true};
    case EXFAT_SUPER_MAGIC:
      return {true, true, true, false, true, true, true};
    case kZfsMagic:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
      return {false, false, false};
    default:
      return {};
  }
}

bool JournalListedFor(dev_t device, const std::string& blockDevices, const std::string& journals) {
  const std::string name = BlockDeviceName(device, blockDevices);
  if (name.empty()) return false;
  DIR* listing = seam::OpenListing(AT_FDCWD, journals.c_str());
  if (listing == nullptr) return false;
  bool listed = false;
  while (dirent* entry = seam::sys.readdir(listing)) {
    if (NamesJournalOf(entry->d_name, name)) {
      listed = true;
      break;
    }
  }
  seam::sys.closedir(listing);
  return listed;
}

// A line is "ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS [TAGS...] - TYPE SOURCE SUPEROPTIONS",
// with blanks inside the fields written as octal escapes.
std::string MountOptionsFor(dev_t device, const std::string& mountInfo) {
  const std::string number = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  const std::string text = ReadWholeFile(mountInfo);
  std::string_view rest(text);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    const size_t first = line.find(' ');
    const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) continue;
    const size_t third = line.find(' ', second + 1);
    if (line.substr(second + 1, third - second - 1) != number) continue;
    const size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) continue;
    const size_t type = dash + 3;
    const size_t source = line.find(' ', type);
    const size_t options = source == std::string_view::npos ? source : line.find(' ', source + 1);
    if (options == std::string_view::npos) continue;
    return std::string(line.substr(options + 1, line.find(' ', options + 1) - options - 1));
  }
  return {};
}

bool LookAtFileSystem(const std::string& dir, FileSystemFacts& facts) {
  struct statfs info;
  if (seam::sys.statfs(dir.c_str(), &info) != 0) return false;
  facts.type = static_cast<unsigned long>(info.f_type);
  facts.journalListed = false;
  facts.options.clear();
  if (facts.type == EXT4_SUPER_MAGIC) {
    struct stat st;
    if (seam::sys.fstatat(AT_FDCWD, dir.c_str(), &st, 0) != 0) return false;
    facts.journalListed = JournalListedFor(st.st_dev, kBlockDevices, kJournals);
    if (facts.journalListed) facts.options = MountOptionsFor(st.st_dev, kMountInfo);
  }
  return true;
}
