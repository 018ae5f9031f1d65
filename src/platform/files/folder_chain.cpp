#include "platform/files/folder_chain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "platform/files/dos_paths.h"
#include "platform/files/flush_policy.h"
#include "platform/files/safe_files.h"
#include "platform/files/system_calls.h"

namespace {

// The directory entries of a placeholder's name (the longest, 255 characters): one for the file,
// one for its stream, one per 15 characters of the name, 32 bytes each.
constexpr uint64_t kPlaceholderBytes = 32 * (2 + (255 + 14) / 15);

// The folder being given its chain, and the names made in it so far.
struct ChainForcing {
  std::string dir;
  int fd = -1;
  uint64_t cluster = 0;
  int next = 0;
  std::vector<std::string> made;
};

// The folder's size; false when it cannot be seen.
bool FolderSize(const ChainForcing& forcing, uint64_t& size) {
  struct stat info;
  if (seam::StatOpenFile(forcing.fd, &info) != 0) return false;
  size = static_cast<uint64_t>(info.st_size);
  return true;
}

// One more name of ours in the folder, empty or of one byte; false when it is refused.
bool MakePlaceholder(ChainForcing& forcing, bool oneByte) {
  const std::string name = NameOf(PlaceholderPathIn(forcing.dir, forcing.next++));
  const int fd = seam::sys.openat(forcing.fd, name.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  forcing.made.push_back(name);
  NoteNameAdded(forcing.dir, name);
  const bool written = !oneByte || seam::sys.write(fd, "", 1) == 1;
  seam::sys.close(fd);
  return written;
}

// Placeholders until the folder is larger than `size`: false when a name is refused, or when twice
// as many as would fill a cluster more have not made it grow (a file system that sizes folders in
// some other way).
bool GrowPast(ChainForcing& forcing, uint64_t size) {
  const uint64_t most = 2 * ((size + forcing.cluster) / kPlaceholderBytes + 1);
  for (uint64_t made = 0;; ++made) {
    uint64_t now = 0;
    if (!FolderSize(forcing, now)) return false;
    if (now > size) return true;
    if (made == most || !MakePlaceholder(forcing, false)) return false;
  }
}

bool ForceChain(ChainForcing& forcing) {
  struct statfs fs;
  uint64_t size = 0, grown = 0;
  if (seam::sys.fstatfs(forcing.fd, &fs) != 0 || fs.f_bsize <= 0) return false;
  forcing.cluster = static_cast<uint64_t>(fs.f_bsize);
  return FolderSize(forcing, size) && GrowPast(forcing, size) && MakePlaceholder(forcing, true) &&
         FolderSize(forcing, grown) && GrowPast(forcing, grown) && seam::sys.fsync(forcing.fd) == 0;
}

}  // namespace

bool FolderMayLackChain(const std::string& dir) {
  if (!FlushNeedsFor(dir).chainWhileEmpty) return false;
  struct stat info;
  struct statfs fs;
  if (seam::sys.fstatat(AT_FDCWD, dir.c_str(), &info, 0) != 0 || !S_ISDIR(info.st_mode) ||
      seam::sys.statfs(dir.c_str(), &fs) != 0 || fs.f_bsize <= 0)
    return false;
  return static_cast<uint64_t>(info.st_size) <= 2 * static_cast<uint64_t>(fs.f_bsize);
}

bool GiveFolderItsChain(const std::string& dir) {
  if (!HoldsLock()) return false;
  ChainForcing forcing;
  forcing.dir = dir;
  forcing.fd = seam::sys.openat(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (forcing.fd < 0) return false;
  const bool took = ForceChain(forcing);
  for (const std::string& name : forcing.made) {
    if (seam::sys.unlinkat(forcing.fd, name.c_str(), 0) == 0) NoteNameRemoved(dir, name);
  }
  // A placeholder that the disk keeps after a cut is the next run's to remove, so a flush that
  // fails here changes nothing that the run relies on.
  if (!forcing.made.empty()) seam::sys.fsync(forcing.fd);
  seam::sys.close(forcing.fd);
  return took;
}
