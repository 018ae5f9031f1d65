/*
 * Appends to log-like files, reads files whole, and lists, makes and removes folders, with system
 * calls going through seam::sys. An AppendFile carries its descriptor from open through append and
 * sync to close, and its path for the error stops. ReadWholeFile and TryAppendText hand a failure
 * back to the caller, while most other failures go to StopOnSystemError. Names made or removed are
 * noted only after the system call.
 */
#include "platform/files/plain_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos_errors.h"
#include "platform/files/dos_paths.h"
#include "platform/files/system_calls.h"
#include "platform/process.h"

void OpenAppendFile(AppendFile& file, const std::string& path) {
  file.path = path;
  file.fd =
      seam::sys.openat(AT_FDCWD, path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (file.fd < 0) StopOnSystemError(errno, ErrorSite::kCreateFile, "open", path);
  NotePathAdded(path);
}

namespace {

// 0, or the errno of the write that failed; a write that stores nothing and says no error is a
// full disk, as DOS told it.
int WriteAll(AppendFile& file, const std::string& text) {
  // A write may take only part: of 10 bytes with 4 taken, the next call starts at offset 4 with 6
  // left. Empty text makes no call and succeeds.
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = seam::sys.write(file.fd, text.data() + done, text.size() - done);
    if (wrote < 0) return errno;
    if (wrote == 0) return ENOSPC;
    done += static_cast<size_t>(wrote);
  }
  return 0;
}

}  // namespace

void AppendText(AppendFile& file, const std::string& text) {
  if (const int err = WriteAll(file, text); err != 0)
    StopOnSystemError(err, ErrorSite::kWriteBlock, "write", file.path);
}

bool TryAppendText(AppendFile& file, const std::string& text) {
  // False can also mean that the first part of the text was already stored.
  return file.fd >= 0 && WriteAll(file, text) == 0;
}

void SyncAppendFile(AppendFile& file) {
  if (seam::sys.fsync(file.fd) != 0)
    StopOnSystemError(errno, ErrorSite::kSyncFile, "flush", file.path);
}

void CloseAppendFile(AppendFile& file) {
  if (file.fd >= 0) seam::sys.close(file.fd);
  // With -1 a second close does nothing, and TryAppendText refuses the file instead of writing to
  // a reused descriptor number.
  file.fd = -1;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  const int fd = seam::sys.openat(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t got = seam::sys.read(fd, buffer, sizeof buffer);
    if (got < 0) {
      seam::sys.close(fd);
      // What was read so far is dropped, so a part never passes for the whole; an empty file gives
      // an empty string instead.
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  seam::sys.close(fd);
  return text;
}

std::vector<std::string> ListNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* stream = seam::OpenListing(AT_FDCWD, dir.c_str());
  // A folder that cannot be opened gives the same empty list as an empty one.
  if (stream == nullptr) return names;
  while (dirent* entry = seam::sys.readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  seam::sys.closedir(stream);
  return names;
}

bool MakeFolder(const std::string& dir) {
  if (seam::sys.mkdirat(AT_FDCWD, dir.c_str(), 0755) == 0) {
    NotePathAdded(dir);
    return true;
  }
  // Kept because fstatat may overwrite errno, and the stop must give mkdirat's reason.
  const int err = errno;
  struct stat info;
  // Links are followed, so a link to a folder counts as an existing folder.
  if (err == EEXIST && seam::sys.fstatat(AT_FDCWD, dir.c_str(), &info, 0) == 0 &&
      S_ISDIR(info.st_mode)) {
    return false;
  }
  StopOnSystemError(err, ErrorSite::kMakeDirectory, "make directory", dir);
}

void RemoveFolder(const std::string& dir) {
  // One level only: a subfolder makes its unlinkat fail, which stops the run. Names already gone
  // are accepted, so a half-finished removal can be repeated.
  for (const std::string& name : ListNames(dir)) {
    const std::string path = JoinPosixPath(dir, name);
    if (seam::sys.unlinkat(AT_FDCWD, path.c_str(), 0) != 0 && errno != ENOENT)
      StopOnSystemError(errno, ErrorSite::kEraseFile, "erase", path);
    NotePathRemoved(path);
  }
  if (seam::sys.unlinkat(AT_FDCWD, dir.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    StopOnSystemError(errno, ErrorSite::kEraseFile, "remove directory", dir);
  NotePathRemoved(dir);
}
