/*
 * Identifies directories by device and inode and searches a tree for the first directory that
 * matches one of several targets. The search keeps a stack of directories to visit and a set of
 * identities already visited; a popped directory is compared with the targets before its
 * subdirectories are pushed. Failed lookups and listings raise no error: they yield an identity
 * with `found` false, or add nothing to the stack.
 */
#include "platform/files/directory_identity.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "platform/files/system_calls.h"

namespace {

DirectoryId IdOf(const struct stat& info) {
  DirectoryId id;
  id.found = S_ISDIR(info.st_mode);
  id.device = info.st_dev;
  id.inode = info.st_ino;
  return id;
}

bool IsDotName(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The directories right below `dir`, with their identities. A mount point is seen as the root of
// what is mounted on it; a link is no directory here.
void SubdirectoriesOf(const std::string& dir,
                      std::vector<std::pair<std::string, DirectoryId>>& found) {
  DIR* stream = seam::OpenListing(AT_FDCWD, dir.c_str());
  if (stream == nullptr) return;
  while (dirent* entry = seam::sys.readdir(stream)) {
    if (IsDotName(entry->d_name)) continue;
    // Some file systems report no entry type, so DT_UNKNOWN goes on to fstatat for the answer.
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
    const std::string path = dir + "/" + entry->d_name;
    struct stat info;
    if (seam::sys.fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) found.emplace_back(path, IdOf(info));
  }
  seam::sys.closedir(stream);
}

}  // namespace

DirectoryId DirectoryIdOf(const std::string& path) {
  struct stat info;
  // Flag 0 follows links, unlike the walk, so a `top` that is itself a link is searched at its
  // target.
  if (path.empty() || seam::sys.fstatat(AT_FDCWD, path.c_str(), &info, 0) != 0)
    return DirectoryId{};
  return IdOf(info);
}

bool SameDirectory(const DirectoryId& a, const DirectoryId& b) {
  // Two failed lookups both hold device 0 and inode 0; without the `found` tests they would
  // compare equal.
  return a.found && b.found && a.device == b.device && a.inode == b.inode;
}

DirectoryFound FindDirectoryInside(const std::vector<DirectoryId>& targets,
                                   const std::string& top) {
  const DirectoryId topId = DirectoryIdOf(top);
  if (!topId.found) return DirectoryFound{};
  // Each directory once: a bind mount may show a folder under two names.
  std::set<std::pair<dev_t, ino_t>> seen;
  std::vector<std::pair<std::string, DirectoryId>> pending{{top, topId}};
  while (!pending.empty()) {
    // A copy, since pop_back destroys the element and SubdirectoriesOf may reallocate the vector.
    const auto [dir, id] = pending.back();
    pending.pop_back();
    if (!seen.insert({id.device, id.inode}).second) continue;
    for (size_t i = 0; i < targets.size(); ++i) {
      if (SameDirectory(id, targets[i])) return DirectoryFound{static_cast<int>(i), dir};
    }
    SubdirectoriesOf(dir, pending);
  }
  return DirectoryFound{};
}

std::string RealPathOf(const std::string& path) {
  char* real = seam::sys.realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string shown = real;
  std::free(real);
  return shown;
}
