// Which directory a path leads to, by device and inode, and whether one directory lies inside
// another. Paths cannot tell: a symbolic link or a bind mount gives one directory a second path
// that shares no prefix with its first.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The directory a POSIX path leads to, through its links; `found` is false when the path leads to
// no directory (or cannot be looked at).
struct DirectoryId {
  bool found = false;
  dev_t device = 0;
  ino_t inode = 0;
};
DirectoryId DirectoryIdOf(const std::string& path);
bool SameDirectory(const DirectoryId& a, const DirectoryId& b);

// Which of `targets` is `top` or a directory anywhere below it: the tree under `top` is walked,
// its links not followed, and every directory in it compared by device and inode, so a folder
// reached through a bind mount is found as surely as one reached by its path. Folders that cannot
// be listed are passed over. `index` is -1 when none is; `path` is where under `top` it was met.
struct DirectoryFound {
  int index = -1;
  std::string path;
};
DirectoryFound FindDirectoryInside(const std::vector<DirectoryId>& targets, const std::string& top);

// The path without links, "." or "..": where it leads (the path itself when that cannot be told).
std::string RealPathOf(const std::string& path);
