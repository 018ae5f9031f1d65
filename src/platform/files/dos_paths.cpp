// DOS paths over POSIX: "\" and "/" separate, every component is found without regard to case,
// and a name that does not exist yet keeps its spelling.
#include "platform/files/dos_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/files/system_calls.h"

namespace {

// The indexes are asked by paths that the caller holds as parts of longer strings (a directory
// within a path, a path within a record): looked up as views, they cost no string of their own.
struct PathHash {
  using is_transparent = void;
  size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
};
template <typename Value>
using PathMap = std::unordered_map<std::string, Value, PathHash, std::equal_to<>>;
using PathSet = std::unordered_set<std::string, PathHash, std::equal_to<>>;

// A run works in a handful of directories (midi/, backup/, the collection, its menus, the
// history): searched in turn, the list finds one sooner than a hash of its path would be made.
// What it holds stays where it is while others are added.
template <typename Value>
class DirectoryTable {
 public:
  using Entries = std::list<std::pair<const std::string, Value>>;
  using iterator = typename Entries::iterator;
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  iterator find(std::string_view dir) {
    return std::find_if(entries_.begin(), entries_.end(),
                        [dir](const auto& entry) { return entry.first == dir; });
  }
  std::pair<iterator, bool> emplace(std::string dir, Value value) {
    const iterator known = find(dir);
    if (known != end()) return {known, false};
    entries_.emplace_front(std::move(dir), std::move(value));
    return {entries_.begin(), true};
  }
  void erase(iterator at) { entries_.erase(at); }

 private:
  Entries entries_;
};

template <typename Table>
void EraseKey(Table& table, std::string_view key) {
  auto found = table.find(key);
  if (found != table.end()) table.erase(found);
}

// Per directory, the folded names and the actual names that fold to each, sorted, so that removing
// the first of two colliding names leaves the next one in byte order. Built from one readdir pass
// the first time a spelling misses, and kept until the indexes are forgotten.
using FoldedIndex = PathMap<std::vector<std::string>>;

// What one operation learns of its directories, forgotten as a whole at the next one's start.
struct OperationIndexes {
  DirectoryTable<FoldedIndex> directoryIndexes;
  PathMap<KnownFile> knownFiles;
  // Names that a listing said are regular files (d_type), not looked at since.
  PathSet listedFiles;
  // Directory descriptors of this operation (O_PATH), by the directory's path; -1 when it could
  // not be opened.
  DirectoryTable<int> directoryFds;
  unsigned long operation = 0;
};
OperationIndexes indexes;

void CloseDirectoryFd(std::string_view dir) {
  auto open = indexes.directoryFds.find(dir);
  if (open == indexes.directoryFds.end()) return;
  if (open->second >= 0) seam::sys.close(open->second);
  indexes.directoryFds.erase(open);
}

struct ListingError {
  int err = 0;
  std::string dir;
};
ListingError listingError;

std::string_view IndexKey(std::string_view dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  if (dir == ".") return {};
  return dir;
}

// A name folded into a buffer that lives on the stack while it is short, as every 8.3 name is.
struct FoldedName {
  explicit FoldedName(std::string_view name) {
    if (name.size() <= sizeof(shortName)) {
      for (size_t i = 0; i < name.size(); ++i) shortName[i] = FoldChar(name[i]);
      view = std::string_view(shortName, name.size());
    } else {
      longName = FoldName(name);
      view = longName;
    }
  }
  char shortName[32];
  std::string longName;
  std::string_view view;
};

FoldedIndex* IndexOf(const std::string& dir) {
  const std::string key(IndexKey(dir));
  auto found = indexes.directoryIndexes.find(key);
  if (found != indexes.directoryIndexes.end()) return &found->second;
  DIR* stream = seam::OpenListing(AT_FDCWD, DirectoryForSystem(key));
  // An unreadable directory is not remembered: its names are then only found as spelled.
  if (stream == nullptr) {
    NoteListingError(errno, key);
    return nullptr;
  }
  FoldedIndex index;
  for (;;) {
    errno = 0;
    dirent* entry = seam::sys.readdir(stream);
    if (entry == nullptr) {
      // A listing cut short is not remembered either: the names after the error are unknown.
      const int err = errno;
      if (err == 0) break;
      seam::sys.closedir(stream);
      NoteListingError(err, key);
      return nullptr;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (entry->d_type == DT_REG) indexes.listedFiles.insert(JoinPosixPath(key, name));
    index[FoldName(name)].push_back(std::move(name));
  }
  seam::sys.closedir(stream);
  for (auto& [folded, names] : index) std::sort(names.begin(), names.end());
  return &indexes.directoryIndexes.emplace(std::move(key), std::move(index)).first->second;
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

struct DosComponents {
  bool absolute = false;
  std::vector<std::string> parts;  // never empty strings: doubled separators count once
};

DosComponents SplitDosPath(std::string_view dosPath) {
  DosComponents result;
  result.absolute = !dosPath.empty() && IsSeparator(dosPath.front());
  std::string current;
  for (char c : dosPath) {
    if (IsSeparator(c)) {
      if (!current.empty()) result.parts.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) result.parts.push_back(std::move(current));
  return result;
}

}  // namespace

char FoldChar(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string FoldName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = FoldChar(c);
  return folded;
}

namespace {

// The folder and the name as SplitPosixPath gives them, as views into the path.
struct PosixViews {
  std::string_view dir;
  std::string_view name;
};
PosixViews SplitPosixViews(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {{}, path};
  if (slash == 0) return {path.substr(0, 1), path.substr(1)};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// A path is joined into one string made once at its full length: a patch's paths are joined
// several times each, and the join of temporaries cost an allocation per part.
std::string Joined(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string path;
  const bool slash = dir.back() != '/';
  path.reserve(dir.size() + name.size() + (slash ? 1 : 0));
  path.append(dir);
  if (slash) path += '/';
  path.append(name);
  return path;
}

}  // namespace

PosixParts SplitPosixPath(const std::string& path) {
  const PosixViews parts = SplitPosixViews(path);
  return {std::string(parts.dir), std::string(parts.name)};
}

std::string JoinPosixPath(const std::string& dir, const std::string& name) {
  return Joined(dir, name);
}

std::string DirectoryOf(const std::string& path) {
  const std::string_view dir = SplitPosixViews(path).dir;
  return dir.empty() ? std::string(".") : std::string(dir);
}

std::string NameOf(const std::string& path) {
  return std::string(SplitPosixViews(path).name);
}

const char* DirectoryForSystem(const std::string& dir) {
  return dir.empty() ? "." : dir.c_str();
}

std::optional<std::string> FindNameInDirectory(const std::string& dir, const std::string& name) {
  struct stat info;
  if (seam::sys.fstatat(AT_FDCWD, JoinPosixPath(dir, name).c_str(), &info, AT_SYMLINK_NOFOLLOW) ==
      0) {
    return name;
  }
  if (errno != ENOENT) return std::nullopt;
  return FindFoldedName(dir, name);
}

std::optional<std::string> FindFoldedName(const std::string& dir, const std::string& name) {
  FoldedIndex* index = IndexOf(dir);
  if (index == nullptr) return std::nullopt;
  auto found = index->find(FoldedName(name).view);
  if (found == index->end() || found->second.empty()) return std::nullopt;
  return found->second.front();
}

std::vector<std::string> NamesInAnyCase(const std::string& posixDir, const std::string& name) {
  FoldedIndex* index = IndexOf(posixDir);
  if (index == nullptr) return {};
  auto found = index->find(FoldedName(name).view);
  if (found == index->end()) return {};
  return found->second;
}

size_t CountNamesInAnyCase(const std::string& posixDir, const std::string& name) {
  FoldedIndex* index = IndexOf(posixDir);
  if (index == nullptr) return 0;
  auto found = index->find(FoldedName(name).view);
  return found == index->end() ? 0 : found->second.size();
}

// The components as SplitDosPath gives them, joined by one "/", in one pass: every look of a patch
// forms its directory's path so, and a string per component cost more than the look's own search.
std::string SpelledPosixPath(std::string_view dosPath) {
  std::string spelled;
  spelled.reserve(dosPath.size() + 1);
  if (!dosPath.empty() && IsSeparator(dosPath.front())) spelled += '/';
  bool first = true;
  for (size_t at = 0; at < dosPath.size();) {
    if (IsSeparator(dosPath[at])) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < dosPath.size() && !IsSeparator(dosPath[end])) ++end;
    if (!first) spelled += '/';
    spelled.append(dosPath.substr(at, end - at));
    first = false;
    at = end;
  }
  return spelled;
}

std::string ResolvePath(std::string_view dosPath) {
  std::string spelled = SpelledPosixPath(dosPath);
  // The system reads a path only up to a NUL, so what it would open is another file: one that
  // the name before the NUL names.
  if (dosPath.find('\0') != std::string_view::npos) {
    std::string shown;
    for (char c : spelled) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    RunTimeError(DosErrorFromErrno(EINVAL), ErrorSite::kResolvePath, "resolve", shown, EINVAL);
  }
  // Almost every path the program forms is spelled as on disk: one lstat settles it, or none when
  // the operation has seen the name already.
  struct stat info;
  if (spelled.empty() || RememberedFile(spelled) != nullptr ||
      seam::sys.fstatat(AT_FDCWD, spelled.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    return spelled;
  }

  DosComponents path = SplitDosPath(dosPath);
  std::string current = path.absolute ? "/" : "";
  bool lost = false;  // once a component is missing, the rest cannot exist either
  for (const std::string& part : path.parts) {
    if (lost || part == "." || part == "..") {
      current = JoinPosixPath(current, part);
      continue;
    }
    std::optional<std::string> actual = FindNameInDirectory(current, part);
    if (!actual) lost = true;
    current = JoinPosixPath(current, actual ? *actual : part);
  }
  return current;
}

AtPath At(const std::string& posixPath) {
  const size_t slash = posixPath.rfind('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == posixPath.size()) {
    return AtPath{AT_FDCWD, posixPath};
  }
  const std::string_view dir = std::string_view(posixPath).substr(0, slash);
  auto open = indexes.directoryFds.find(dir);
  if (open == indexes.directoryFds.end()) {
    const std::string dirPath(dir);
    const int fd = seam::sys.openat(AT_FDCWD, dirPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    open = indexes.directoryFds.emplace(dirPath, fd).first;
  }
  if (open->second < 0) return AtPath{AT_FDCWD, posixPath};
  return AtPath{open->second, posixPath.substr(slash + 1)};
}

void ForgetDirectoryIndexes() {
  for (const auto& [dir, fd] : indexes.directoryFds) {
    if (fd >= 0) seam::sys.close(fd);
  }
  const unsigned long next = indexes.operation + 1;
  indexes = OperationIndexes{};
  indexes.operation = next;
}

unsigned long CurrentOperation() {
  return indexes.operation;
}

int LookUpName(const std::string& posixPath, struct stat& info, bool* danglingLink) {
  const AtPath at = At(posixPath);
  if (seam::sys.fstatat(at.dir, at.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISLNK(info.st_mode)) {
    RememberFile(posixPath, info);
    return 0;
  }
  struct stat target;
  if (seam::sys.fstatat(at.dir, at.c_str(), &target, 0) != 0) {
    const int err = errno;
    if (danglingLink != nullptr) *danglingLink = true;
    return err;
  }
  // The link's own name and what it leads to.
  RememberFile(posixPath, target);
  KnownFile& known = indexes.knownFiles[posixPath];
  known.symbolicLink = true;
  known.nameDevice = info.st_dev;
  known.nameInode = info.st_ino;
  info = target;
  return 0;
}

int LookUpKnownName(const std::string& posixPath, struct stat& info) {
  if (const KnownFile* known = RememberedFile(posixPath)) {
    info = StatOf(*known);
    return 0;
  }
  return LookUpName(posixPath, info);
}

void RememberFile(const std::string& posixPath, const struct stat& info) {
  KnownFile known;
  known.nameDevice = info.st_dev;
  known.nameInode = info.st_ino;
  known.mode = info.st_mode;
  known.owner = info.st_uid;
  known.group = info.st_gid;
  known.device = info.st_dev;
  known.size = static_cast<uint64_t>(info.st_size);
  known.modified = info.st_mtim;
  known.links = static_cast<uint64_t>(info.st_nlink);
  indexes.knownFiles[posixPath] = known;
}

void RememberListedFile(const std::string& posixPath) {
  indexes.listedFiles.insert(posixPath);
}

bool ListedAsFile(const std::string& posixPath) {
  return indexes.listedFiles.count(posixPath) != 0;
}

struct stat StatOf(const KnownFile& known) {
  struct stat info {};
  info.st_dev = known.device;
  info.st_ino = known.symbolicLink ? 0 : known.nameInode;
  info.st_mode = known.mode;
  info.st_uid = known.owner;
  info.st_gid = known.group;
  info.st_size = static_cast<off_t>(known.size);
  info.st_mtim = known.modified;
  info.st_nlink = static_cast<nlink_t>(known.links);
  return info;
}

const KnownFile* RememberedFile(const std::string& posixPath) {
  auto found = indexes.knownFiles.find(posixPath);
  return found == indexes.knownFiles.end() ? nullptr : &found->second;
}

bool KnownAbsent(const std::string& posixPath) {
  const PosixViews parts = SplitPosixViews(posixPath);
  auto index = indexes.directoryIndexes.find(IndexKey(parts.dir));
  if (index == indexes.directoryIndexes.end()) return false;
  auto names = index->second.find(FoldedName(parts.name).view);
  return names == index->second.end() ||
         !std::binary_search(names->second.begin(), names->second.end(), parts.name);
}

std::optional<std::string> IndexedName(const std::string& dir, const std::string& name) {
  auto index = indexes.directoryIndexes.find(IndexKey(dir));
  if (index == indexes.directoryIndexes.end()) return std::nullopt;
  auto names = index->second.find(FoldedName(name).view);
  if (names == index->second.end() || names->second.empty()) return std::string();
  if (std::binary_search(names->second.begin(), names->second.end(), name)) return name;
  return names->second.front();
}

namespace {

void NoteNameAddedAt(std::string_view posixDir, std::string_view name, std::string_view path) {
  EraseKey(indexes.knownFiles, path);
  EraseKey(indexes.listedFiles, path);
  CloseDirectoryFd(path);
  auto found = indexes.directoryIndexes.find(IndexKey(posixDir));
  if (found == indexes.directoryIndexes.end()) return;
  const FoldedName folded(name);
  auto entry = found->second.find(folded.view);
  if (entry == found->second.end()) {
    entry = found->second.emplace(std::string(folded.view), std::vector<std::string>()).first;
  }
  std::vector<std::string>& names = entry->second;
  auto place = std::lower_bound(names.begin(), names.end(), name);
  if (place == names.end() || *place != name) names.emplace(place, name);
}

void NoteNameRemovedAt(std::string_view posixDir, std::string_view name, std::string_view path) {
  EraseKey(indexes.knownFiles, path);
  EraseKey(indexes.listedFiles, path);
  CloseDirectoryFd(path);
  auto found = indexes.directoryIndexes.find(IndexKey(posixDir));
  if (found == indexes.directoryIndexes.end()) return;
  auto entry = found->second.find(FoldedName(name).view);
  if (entry == found->second.end()) return;
  std::vector<std::string>& names = entry->second;
  names.erase(std::remove(names.begin(), names.end(), name), names.end());
  if (names.empty()) found->second.erase(entry);
}

}  // namespace

void NoteNameAdded(const std::string& posixDir, const std::string& name) {
  NoteNameAddedAt(posixDir, name, JoinPosixPath(posixDir, name));
}

void NoteNameRemoved(const std::string& posixDir, const std::string& name) {
  NoteNameRemovedAt(posixDir, name, JoinPosixPath(posixDir, name));
}

// The path as a whole is the key of what is known of its file, and its parts are views into it,
// unless a doubled separator before the name makes the joined path another string.
void NotePathAdded(const std::string& posixPath) {
  const PosixViews parts = SplitPosixViews(posixPath);
  if (parts.dir.size() > 1 && parts.dir.back() == '/') {
    NoteNameAddedAt(parts.dir, parts.name, Joined(parts.dir, parts.name));
  } else {
    NoteNameAddedAt(parts.dir, parts.name, posixPath);
  }
}

void NotePathRemoved(const std::string& posixPath) {
  const PosixViews parts = SplitPosixViews(posixPath);
  if (parts.dir.size() > 1 && parts.dir.back() == '/') {
    NoteNameRemovedAt(parts.dir, parts.name, Joined(parts.dir, parts.name));
  } else {
    NoteNameRemovedAt(parts.dir, parts.name, posixPath);
  }
}

bool ParentMissing(const std::string& posixPath) {
  struct stat info;
  std::string dir = SplitPosixPath(posixPath).dir;
  return seam::sys.fstatat(AT_FDCWD, DirectoryForSystem(dir), &info, 0) != 0 ||
         !S_ISDIR(info.st_mode);
}

void NoteListingError(int err, const std::string& dir) {
  // A directory that is not there (or a file under its name) is what the search's "path not
  // found" says already.
  if (err == 0 || err == ENOENT || err == ENOTDIR || listingError.err != 0) return;
  listingError = {err, dir.empty() ? "." : dir};
}

void ForgetListingError() {
  listingError = ListingError{};
}

bool TakeListingError(int& err, std::string& dir) {
  if (listingError.err == 0) return false;
  err = listingError.err;
  dir = listingError.dir;
  listingError = ListingError{};
  return true;
}

void StopOnSystemError(int err, ErrorSite site, std::string_view operation,
                       const std::string& posixPath) {
  bool parentMissing = err == ENOENT && ParentMissing(posixPath);
  RunTimeError(DosErrorFromErrno(err, parentMissing), site, operation, posixPath, err);
}
