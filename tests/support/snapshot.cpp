/*
 * Walks a directory tree and records the facts of each name it meets in a map, so that two
 * snapshots can be compared. It also holds a read-only bind mount for as long as its object lives.
 */
#include "support/snapshot.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/fixture.h"

namespace {

long long Nanoseconds(const timespec& t) {
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Records the name itself, then goes down if it is a directory; lstat keeps links from being
// followed. The root's key is "." and a file b in folder a has "a/b". Names come from ListDir, so
// folders it passes over are not recorded.
void Walk(const std::string& root, const std::string& relative, TreeSnapshot& snapshot) {
  const std::string path = relative.empty() ? root : root + "/" + relative;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return;
  NameFacts facts;
  facts.size = info.st_size;
  facts.mtimeNs = Nanoseconds(info.st_mtim);
  facts.ctimeNs = Nanoseconds(info.st_ctim);
  if (S_ISREG(info.st_mode)) {
    facts.type = 'f';
    facts.contents = ReadFile(path);
  } else if (S_ISLNK(info.st_mode)) {
    facts.type = 'l';
    facts.contents = std::filesystem::read_symlink(path).string();
  } else if (S_ISDIR(info.st_mode)) {
    facts.type = 'd';
  } else {
    facts.type = 'o';
  }
  snapshot[relative.empty() ? "." : relative] = facts;
  if (facts.type != 'd') return;
  for (const std::string& name : ListDir(path)) {
    Walk(root, relative.empty() ? name : relative + "/" + name, snapshot);
  }
}

}  // namespace

TreeSnapshot Snapshot(const std::string& root) {
  TreeSnapshot snapshot;
  Walk(root, "", snapshot);
  return snapshot;
}

std::ostream& operator<<(std::ostream& out, const NameFacts& facts) {
  return out << facts.type << " " << facts.size << " bytes, mtime " << facts.mtimeNs << ", ctime "
             << facts.ctimeNs;
}

ReadOnlyMount::ReadOnlyMount(const std::string& where) : dir(where) {
  if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    why = "cannot bind-mount here (needs root)";
    return;
  }
  // Linux does not apply MS_RDONLY while making a bind mount, so a second call remounts it
  // read-only. If that fails, the mount is undone here, because the destructor acts only when
  // mounted is true.
  if (mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    umount2(dir.c_str(), MNT_DETACH);
    why = "cannot make a bind mount read-only here";
    return;
  }
  mounted = true;
}

ReadOnlyMount::~ReadOnlyMount() {
  if (mounted) umount2(dir.c_str(), MNT_DETACH);
}
