// The directory search: DOS wildcards in the last component, attributes made from POSIX, and a
// sorted snapshot of the matches taken when the search starts.
#include "platform/files/dos_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "platform/files/dos_paths.h"
#include "platform/files/system_calls.h"

namespace {

bool HasWildcards(std::string_view pattern) {
  for (const char c : pattern) {
    if (c == '*' || c == '?') return true;
  }
  return false;
}

// The last "\\" or "/", before the last component (npos when there is none). Every
// look of a patch splits its path so; a character set searched a character at a time cost more.
size_t LastSeparator(std::string_view pattern) {
  for (size_t at = pattern.size(); at > 0; --at) {
    if (pattern[at - 1] == '\\' || pattern[at - 1] == '/') return at - 1;
  }
  return std::string_view::npos;
}

// "*" takes any run of characters, dots included, and "?" exactly one: with long names there is
// no fixed name and extension to fill up. Letters match in either case.
bool GlobMatches(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0;
  size_t starAt = std::string_view::npos, resumeAt = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starAt = p++;
      resumeAt = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || FoldChar(pattern[p]) == FoldChar(name[n]))) {
      ++p;
      ++n;
    } else if (starAt != std::string_view::npos) {
      p = starAt + 1;
      n = ++resumeAt;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool NameMatches(std::string_view pattern, std::string_view name) {
  if (GlobMatches(pattern, name)) return true;
  // "*.*" meant every file on DOS, names without an extension included; that meaning stays.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos) {
    return GlobMatches(pattern.substr(0, pattern.size() - 2), name);
  }
  return false;
}

// The real user's right to write, from the permission bits as DOS's read-only bit would show it.
// The bits come from the stat the search makes anyway; the user's ids are asked for once per
// operation, and the groups only when a file is neither the user's own nor the user is root.
struct Writer {
  bool known = false;
  unsigned long operation = 0;  // the one it was learnt in
  uid_t uid = 0;
  bool groupsRead = false;
  std::vector<gid_t> groups;
};
Writer writerOfOperation;

Writer& OperationWriter() {
  if (!writerOfOperation.known || writerOfOperation.operation != CurrentOperation()) {
    writerOfOperation = Writer{};
    writerOfOperation.known = true;
    writerOfOperation.operation = CurrentOperation();
    writerOfOperation.uid = seam::sys.getuid();
  }
  return writerOfOperation;
}

bool InGroup(Writer& writer, gid_t gid) {
  if (!writer.groupsRead) {
    writer.groupsRead = true;
    writer.groups.push_back(seam::sys.getgid());
    int count = seam::sys.getgroups(0, nullptr);
    if (count > 0) {
      std::vector<gid_t> more(static_cast<size_t>(count));
      count = seam::sys.getgroups(count, more.data());
      if (count > 0) writer.groups.insert(writer.groups.end(), more.begin(), more.begin() + count);
    }
  }
  return std::find(writer.groups.begin(), writer.groups.end(), gid) != writer.groups.end();
}

bool ReadOnlyFor(Writer& writer, const struct stat& info) {
  // The superuser may write any file but one that no one may write.
  if (writer.uid == 0) return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  if (info.st_uid == writer.uid) return (info.st_mode & S_IWUSR) == 0;
  if (InGroup(writer, info.st_gid)) return (info.st_mode & S_IWGRP) == 0;
  return (info.st_mode & S_IWOTH) == 0;
}

// Ordinary files always count, as on DOS; directories and hidden names only when asked for.
// Anything else (a FIFO, a device, a socket, a dangling link) never counts, so that no open made
// after the search can block or read a device.
std::optional<SearchEntry> EntryFor(const std::string& name, const struct stat& info, uint8_t attr,
                                    Writer& writer) {
  SearchEntry entry;
  entry.name = name;
  if (S_ISREG(info.st_mode)) {
    entry.attr = kAttrArchive;
  } else if (S_ISDIR(info.st_mode) && (attr & kAttrDirectory) != 0) {
    entry.attr = kAttrDirectory;
  } else {
    return std::nullopt;
  }
  if (name.front() == '.') {
    if ((attr & kAttrHidden) == 0) return std::nullopt;
    entry.attr |= kAttrHidden;
  }
  if (ReadOnlyFor(writer, info)) entry.attr |= kAttrReadOnly;
  entry.time = PackDosTime(info.st_mtim.tv_sec);
  entry.size = S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
  return entry;
}

// An ordinary file known from a listing's entry type alone: its name and the attributes the name
// gives.
std::optional<SearchEntry> ListedEntry(const std::string& name, uint8_t attr) {
  SearchEntry entry;
  entry.name = name;
  entry.attr = kAttrArchive;
  if (name.front() == '.') {
    if ((attr & kAttrHidden) == 0) return std::nullopt;
    entry.attr |= kAttrHidden;
  }
  return entry;
}

// The first look of the current search that failed for another reason than absence.
struct LookError {
  int err = 0;
  std::string path;
};
LookError lookError;

void NoteLookError(int err, const std::string& path) {
  if (err == 0 || err == ENOENT || err == ENOTDIR || lookError.err != 0) return;
  lookError = {err, path.empty() ? "." : path};
}

bool IsDirectory(const std::string& dir) {
  struct stat info;
  if (seam::sys.fstatat(AT_FDCWD, DirectoryForSystem(dir), &info, 0) != 0) {
    NoteLookError(errno, dir);
    return false;
  }
  return S_ISDIR(info.st_mode);
}

// One name, no wildcards: found through the resolver, so it costs the same in a directory of ten
// names as in one of ten thousand; a name spelled as on disk costs one stat. Returns the DOS
// result.
// The directories of the last searches made POSIX as spelled: a run looks in the same three
// directories (the collection, midi/, backup/) for every patch, and forming the path again cost
// more than the look's own search.
struct SpelledDirectory {
  std::string dos;
  std::string posix;
  bool known = false;
};
struct SpelledDirectories {
  SpelledDirectory recent[4];
  size_t next = 0;  // the one to be replaced
};
SpelledDirectories spelledDirectories;

const std::string& SpelledOnce(std::string_view dosDir) {
  for (const SpelledDirectory& known : spelledDirectories.recent) {
    if (known.known && known.dos == dosDir) return known.posix;
  }
  SpelledDirectory& made = spelledDirectories.recent[spelledDirectories.next];
  spelledDirectories.next = (spelledDirectories.next + 1) % std::size(spelledDirectories.recent);
  made.posix = SpelledPosixPath(dosDir);
  made.dos = dosDir;
  made.known = true;
  return made.posix;
}

int SearchOneName(std::string_view dosDir, const std::string& name, uint8_t attr,
                  std::vector<SearchEntry>& matches, bool kindOnly) {
  struct stat info;
  std::string dir = SpelledOnce(dosDir);
  std::string actual = name;
  // A directory listed in this operation knows its names: a name it lacks costs no look, and one
  // it spells otherwise is looked at as spelled there.
  // A name too long for the system is no name in it: the system's own answer counts (path not
  // found).
  const bool fits = name.size() <= NAME_MAX && dir.size() + name.size() + 1 < PATH_MAX;
  const std::optional<std::string> indexed =
      fits ? IndexedName(dir, name) : std::optional<std::string>();
  if (indexed) {
    if (indexed->empty()) return kDosNoMoreFiles;
    actual = *indexed;
    const std::string path = JoinPosixPath(dir, actual);
    if (kindOnly && ListedAsFile(path)) {
      if (auto entry = ListedEntry(actual, attr)) matches.push_back(std::move(*entry));
      return matches.empty() ? kDosNoMoreFiles : kDosFound;
    }
    const int err = LookUpKnownName(path, info);
    // A link that leads nowhere is a name without a file; any other failure is a look that failed.
    if (err == ENOENT) return kDosNoMoreFiles;
    if (err != 0) {
      NoteLookError(err, path);
      return kDosPathNotFound;
    }
    if (auto entry = EntryFor(actual, info, attr, OperationWriter()))
      matches.push_back(std::move(*entry));
    return matches.empty() ? kDosNoMoreFiles : kDosFound;
  }
  int err = LookUpKnownName(JoinPosixPath(dir, name), info);
  if (err == ENOENT || err == ENOTDIR) {
    std::string resolved = ResolvePath(dosDir);
    if (resolved != dir) {
      dir = resolved;
      err = LookUpName(JoinPosixPath(dir, name), info);
    }
  }
  if (err != 0) {
    if (err != ENOENT) {
      NoteLookError(err, JoinPosixPath(dir, name));
      return kDosPathNotFound;
    }
    std::optional<std::string> found = FindFoldedName(dir, name);
    // A folder whose names cannot be read may hold the name in another spelling.
    int listErr = 0;
    std::string listed;
    if (!found && TakeListingError(listErr, listed)) {
      NoteLookError(listErr, listed);
      NoteListingError(listErr, listed);  // kept for a walk that stops on it
    }
    // A name met through the index proves its directory; only a miss needs to ask whether the
    // directory is there at all (no more files) or not (path not found). A looping link is a name
    // that leads nowhere.
    if (!found || *found == name) return IsDirectory(dir) ? kDosNoMoreFiles : kDosPathNotFound;
    actual = *found;
    const int foundErr = LookUpName(JoinPosixPath(dir, actual), info);
    if (foundErr != 0) {
      NoteLookError(foundErr, JoinPosixPath(dir, actual));
      return foundErr == ENOENT ? kDosNoMoreFiles : kDosPathNotFound;
    }
  }
  if (auto entry = EntryFor(actual, info, attr, OperationWriter()))
    matches.push_back(std::move(*entry));
  return matches.empty() ? kDosNoMoreFiles : kDosFound;
}

int SearchWildcards(const std::string& dir, const std::string& pattern, uint8_t attr,
                    std::vector<SearchEntry>& matches, bool kindOnly) {
  DIR* stream = seam::OpenListing(AT_FDCWD, DirectoryForSystem(dir));
  if (stream == nullptr) {
    NoteListingError(errno, dir);
    return kDosPathNotFound;
  }
  const int fd = dirfd(stream);
  Writer& writer = OperationWriter();
  for (;;) {
    errno = 0;
    dirent* entry = seam::sys.readdir(stream);
    if (entry == nullptr) {
      NoteListingError(errno, dir);
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (name.front() == '.' && (attr & kAttrHidden) == 0) continue;
    // The kinds that can never count are passed over before any stat.
    unsigned char type = entry->d_type;
    if (type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK) continue;
    if (type == DT_DIR && (attr & kAttrDirectory) == 0) continue;
    if (!NameMatches(pattern, name)) continue;
    // A regular file by the listing's own word is all such a caller asks: it is not looked at.
    if (kindOnly && type == DT_REG) {
      RememberListedFile(JoinPosixPath(dir, name));
      if (auto found = ListedEntry(name, attr)) matches.push_back(std::move(*found));
      continue;
    }
    struct stat info;
    if (seam::sys.fstatat(fd, name.c_str(), &info, 0) != 0) {
      // A name that cannot be looked at is no name that is absent: a walk over the directory
      // meets it, and the look of that one name says why it cannot be used. A name gone
      // meanwhile, or a link that leads nowhere, is passed over.
      if (errno != ENOENT && errno != ENOTDIR && (type == DT_REG || type == DT_UNKNOWN)) {
        SearchEntry unseen;
        unseen.name = name;
        unseen.attr = kAttrArchive;
        matches.push_back(std::move(unseen));
      }
      continue;
    }
    // A name that is no link looks the same to stat and lstat: a later search of it asks no more.
    if (type == DT_REG) RememberFile(JoinPosixPath(dir, name), info);
    if (auto found = EntryFor(name, info, attr, writer)) matches.push_back(std::move(*found));
  }
  seam::sys.closedir(stream);
  std::sort(matches.begin(), matches.end(),
            [](const SearchEntry& a, const SearchEntry& b) { return a.name < b.name; });
  return matches.empty() ? kDosNoMoreFiles : kDosFound;
}

void Search(std::string_view pattern, uint8_t attr, SearchRec& rec, bool kindOnly) {
  rec = SearchRec{};
  ForgetListingError();
  lookError = LookError{};
  const size_t lastSeparator = LastSeparator(pattern);
  std::string_view dosDir;
  std::string name(pattern);
  if (lastSeparator != std::string_view::npos) {
    // The root keeps its separator: "\x.pat" looks in "/", not in the current directory.
    dosDir = pattern.substr(0, lastSeparator == 0 ? 1 : lastSeparator);
    name = std::string(pattern.substr(lastSeparator + 1));
  }
  int result = kDosFound;
  if (dosDir.find('\0') != std::string_view::npos) {
    // No directory on disk has a NUL in its name; the system would look in the one before it.
    result = kDosPathNotFound;
  } else if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) {
    // "." and ".." are never listed, and no name holds a NUL, so a search for them finds nothing.
    result = IsDirectory(ResolvePath(dosDir)) ? kDosNoMoreFiles : kDosPathNotFound;
  } else if (HasWildcards(name)) {
    result = SearchWildcards(ResolvePath(dosDir), name, attr, rec.matches, kindOnly);
  } else {
    result = SearchOneName(dosDir, name, attr, rec.matches, kindOnly);
  }
  if (result == kDosFound) rec.entry = rec.matches[rec.next++];
  SetDosResult(result);
}

}  // namespace

void SearchFirst(std::string_view pattern, uint8_t attr, SearchRec& rec) {
  Search(pattern, attr, rec, false);
}

void SearchKindFirst(std::string_view pattern, uint8_t attr, SearchRec& rec) {
  Search(pattern, attr, rec, true);
}

void SearchNext(SearchRec& rec) {
  if (rec.next >= rec.matches.size()) {
    SetDosResult(kDosNoMoreFiles);
    return;
  }
  rec.entry = rec.matches[rec.next++];
  SetDosResult(kDosFound);
}

bool TakeLookError(int& err, std::string& path) {
  if (lookError.err == 0) return false;
  err = lookError.err;
  path = lookError.path;
  lookError = LookError{};
  return true;
}

void StopIfListingFailed() {
  int err = 0;
  std::string dir;
  if (!TakeListingError(err, dir)) return;
  RunTimeError(DosErrorFromErrno(err), ErrorSite::kListDirectory, "list", dir, err);
}
