// Block files, text files, stamps, erase and make directory over POSIX, with the failure model of
// DOS: every failure of these operations is a run-time error stop with a DOS error number.
#include "platform/files/dos_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/files/dos_paths.h"
#include "platform/files/system_calls.h"
#include "platform/process.h"

namespace {

// The reader holds one chunk at a time; an Inifile of any length reads in constant memory.
constexpr size_t kTextChunk = 16 * 1024;
constexpr char kCtrlZ = 26;

int dosResult = 0;

// DOS could only open files; a directory, a FIFO or a device under a patch's name is refused
// rather than read, and O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
int OpenRegular(const std::string& path, int flags, ErrorSite site, std::string_view operation) {
  const int fd = seam::sys.openat(AT_FDCWD, path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) StopOnSystemError(errno, site, operation, path);
  struct stat info;
  int err = 0;
  if (seam::StatOpenFile(fd, &info) != 0) {
    err = errno;
  } else if (S_ISDIR(info.st_mode)) {
    err = EISDIR;
  } else if (!S_ISREG(info.st_mode)) {
    err = EPERM;
  } else {
    // A failed F_GETFL answers -1, which as flags would set every one of them.
    const int open = seam::sys.fcntl(fd, F_GETFL, 0);
    if (open < 0 || seam::sys.fcntl(fd, F_SETFL, open & ~O_NONBLOCK) != 0) err = errno;
  }
  if (err != 0) {
    seam::sys.close(fd);
    StopOnSystemError(err, site, operation, path);
  }
  return fd;
}

void BindBlockFile(BlockFile& file, int fd, int recordSize, std::string path) {
  file.fd = fd;
  file.recordSize = recordSize > 0 ? recordSize : 1;
  file.path = std::move(path);
}

bool TextDataAvailable(TextFile& file) {
  if (file.position < file.filled) return true;
  if (file.ended) return false;
  // Every open of an Inifile used to clear a fresh chunk of its own before the read, which cost
  // more than the reads of a short file.
  if (!file.chunk) file.chunk = std::make_unique_for_overwrite<char[]>(kTextChunk);
  file.position = 0;
  file.filled = 0;
  const ssize_t n = seam::sys.read(file.fd, file.chunk.get(), kTextChunk);
  if (n < 0) StopOnSystemError(errno, ErrorSite::kReadText, "read", file.path);
  file.filled = static_cast<size_t>(n);
  if (n == 0) file.ended = true;
  // Ctrl-Z ends the text: nothing after it is ever read.
  const std::string_view read(file.chunk.get(), file.filled);
  const size_t stop = read.find(kCtrlZ);
  if (stop != std::string_view::npos) {
    file.filled = stop;
    file.ended = true;
  }
  if (file.seen && file.filled > 0) file.seen(read.substr(0, file.filled));
  return file.filled > 0;
}

}  // namespace

int DosResult() {
  return dosResult;
}

void SetDosResult(int result) {
  dosResult = result;
}

uint32_t PackDosTime(time_t when) {
  struct tm local;
  if (localtime_r(&when, &local) == nullptr) return when < 0 ? kEarliestDosTime : kLatestDosTime;
  int year = local.tm_year + 1900;
  if (year < 1980) return kEarliestDosTime;
  if (year > 2107) return kLatestDosTime;
  // A leap second would need a sixth bit; it is held to the last even second of its minute.
  int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;
  return (static_cast<uint32_t>(year - 1980) << 25) |
         (static_cast<uint32_t>(local.tm_mon + 1) << 21) |
         (static_cast<uint32_t>(local.tm_mday) << 16) |
         (static_cast<uint32_t>(local.tm_hour) << 11) | (static_cast<uint32_t>(local.tm_min) << 5) |
         static_cast<uint32_t>(seconds / 2);
}

time_t UnpackDosTime(uint32_t packed) {
  struct tm local {};
  local.tm_year = static_cast<int>(packed >> 25) + 80;
  local.tm_mon = static_cast<int>((packed >> 21) & 0x0F) - 1;
  local.tm_mday = static_cast<int>((packed >> 16) & 0x1F);
  local.tm_hour = static_cast<int>((packed >> 11) & 0x1F);
  local.tm_min = static_cast<int>((packed >> 5) & 0x3F);
  local.tm_sec = static_cast<int>(packed & 0x1F) * 2;
  local.tm_isdst = -1;
  return mktime(&local);
}

void OpenFile(BlockFile& file, std::string_view name, int recordSize, FileAccess access) {
  std::string path = ResolvePath(name);
  int flags = access == FileAccess::kReadOnly ? O_RDONLY : O_RDWR;
  int fd = OpenRegular(path, flags, ErrorSite::kOpenFile, "open");
  BindBlockFile(file, fd, recordSize, std::move(path));
}

void CreateFile(BlockFile& file, std::string_view name, int recordSize) {
  // An existing file found in another case is emptied under its own name; a new one takes the
  // name as spelled.
  std::string path = ResolvePath(name);
  int fd = OpenRegular(path, O_RDWR | O_CREAT | O_TRUNC, ErrorSite::kCreateFile, "create");
  NotePathAdded(path);
  BindBlockFile(file, fd, recordSize, std::move(path));
}

int ReadBlock(BlockFile& file, void* buffer, int count) {
  if (count <= 0) return 0;
  size_t wanted = static_cast<size_t>(count) * static_cast<size_t>(file.recordSize);
  size_t done = 0;
  while (done < wanted) {
    ssize_t n = seam::sys.read(file.fd, static_cast<char*>(buffer) + done, wanted - done);
    if (n < 0) StopOnSystemError(errno, ErrorSite::kReadBlock, "read", file.path);
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  // A partial record at the end is read but not counted, as DOS counted only whole records.
  return static_cast<int>(done / static_cast<size_t>(file.recordSize));
}

void WriteBlock(BlockFile& file, const void* buffer, int count) {
  if (count <= 0) return;
  size_t wanted = static_cast<size_t>(count) * static_cast<size_t>(file.recordSize);
  size_t done = 0;
  while (done < wanted) {
    ssize_t n = seam::sys.write(file.fd, static_cast<const char*>(buffer) + done, wanted - done);
    if (n < 0) StopOnSystemError(errno, ErrorSite::kWriteBlock, "write", file.path);
    // A write that stores nothing and reports nothing is the disk full of DOS all the same.
    if (n == 0)
      RunTimeError(kDosDiskWriteError, ErrorSite::kWriteBlock, "write", file.path, ENOSPC);
    done += static_cast<size_t>(n);
  }
}

long FileRecords(BlockFile& file) {
  struct stat info;
  if (seam::StatOpenFile(file.fd, &info) != 0)
    StopOnSystemError(errno, ErrorSite::kFileSize, "size", file.path);
  return static_cast<long>(info.st_size / file.recordSize);
}

void CloseFile(BlockFile& file) {
  if (file.fd < 0) return;
  int result = seam::sys.close(file.fd);
  int err = errno;
  file.fd = -1;
  // Linux has released the descriptor even when close is interrupted; only a real failure (a
  // delayed write error) stops the run.
  if (result != 0 && err != EINTR)
    StopOnSystemError(err, ErrorSite::kCloseFile, "close", file.path);
}

FileStamp GetFileTime(BlockFile& file) {
  struct stat info;
  if (seam::StatOpenFile(file.fd, &info) != 0) {
    SetDosResult(DosErrorFromErrno(errno));
    return FileStamp{};
  }
  SetDosResult(0);
  return FileStamp{PackDosTime(info.st_mtim.tv_sec), info.st_mtim, true};
}

void SetFileTime(BlockFile& file, const FileStamp& stamp) {
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // DOS had no access time to carry
  times[1] = stamp.exact;
  if (!stamp.exactKnown) {
    times[1].tv_sec = UnpackDosTime(stamp.dos);
    times[1].tv_nsec = 0;
  }
  SetDosResult(seam::sys.futimens(file.fd, times) == 0 ? 0 : DosErrorFromErrno(errno));
}

void EraseFile(std::string_view name) {
  std::string path = ResolvePath(name);
  // unlink refuses a directory (EISDIR), which DOS answered with access denied as well.
  if (seam::sys.unlinkat(AT_FDCWD, path.c_str(), 0) != 0)
    StopOnSystemError(errno, ErrorSite::kEraseFile, "erase", path);
  NotePathRemoved(path);
}

void MakeDirectory(std::string_view name) {
  std::string path = ResolvePath(name);
  if (seam::sys.mkdirat(AT_FDCWD, path.c_str(), 0777) != 0) {
    StopOnSystemError(errno, ErrorSite::kMakeDirectory, "make directory", path);
  }
  NotePathAdded(path);
}

std::string WhatStandsAt(const std::string& path) {
  struct stat info;
  if (seam::sys.fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return "";
  if (S_ISLNK(info.st_mode)) {
    char target[PATH_MAX];
    const ssize_t n = seam::sys.readlinkat(AT_FDCWD, path.c_str(), target, sizeof target - 1);
    const std::string to = n < 0 ? "?" : std::string(target, static_cast<size_t>(n));
    struct stat through;
    if (seam::sys.fstatat(AT_FDCWD, path.c_str(), &through, 0) != 0) {
      return "a symbolic link to " + to + " that leads nowhere";
    }
    return "a symbolic link to " + to;
  }
  if (S_ISDIR(info.st_mode)) return "a directory";
  if (S_ISREG(info.st_mode)) return "a file";
  if (S_ISFIFO(info.st_mode)) return "a FIFO";
  if (S_ISSOCK(info.st_mode)) return "a socket";
  return "a device";
}

void MakeMissingDirectory(std::string_view name) {
  std::string path = ResolvePath(name);
  if (seam::sys.mkdirat(AT_FDCWD, path.c_str(), 0777) != 0) {
    struct stat made;
    const int err = errno;
    if (!(err == EEXIST && seam::sys.fstatat(AT_FDCWD, path.c_str(), &made, 0) == 0 &&
          S_ISDIR(made.st_mode))) {
      const std::string there = err == EEXIST ? WhatStandsAt(path) : "";
      if (!there.empty()) {
        RunTimeError(DosErrorFromErrno(err), ErrorSite::kMakeDirectory, "make directory",
                     path + " (" + there + " stands there)", err);
      }
      StopOnSystemError(err, ErrorSite::kMakeDirectory, "make directory", path);
    }
  }
  NotePathAdded(path);
}

void OpenText(TextFile& file, std::string_view name) {
  std::string path = ResolvePath(name);
  int fd = OpenRegular(path, O_RDONLY, ErrorSite::kOpenText, "open");
  file.fd = fd;
  file.path = std::move(path);
  file.filled = 0;
  file.position = 0;
  file.ended = false;
}

bool EndOfText(TextFile& file) {
  return !TextDataAvailable(file);
}

std::string ReadLine(TextFile& file, size_t limit) {
  std::string line;
  while (TextDataAvailable(file)) {
    char c = file.chunk[file.position++];
    if (c == '\r') {
      if (TextDataAvailable(file) && file.chunk[file.position] == '\n') ++file.position;
      return line;
    }
    if (c == '\n') return line;
    if (line.size() < limit) line += c;
  }
  return line;
}

void ReadRestOfText(TextFile& file, const std::function<bool()>& enough) {
  file.position = file.filled;
  while (!enough() && TextDataAvailable(file)) file.position = file.filled;
}

void CloseText(TextFile& file) {
  if (file.fd < 0) return;
  int result = seam::sys.close(file.fd);
  int err = errno;
  file.fd = -1;
  file.filled = 0;
  file.position = 0;
  file.ended = true;
  if (result != 0 && err != EINTR)
    StopOnSystemError(err, ErrorSite::kCloseText, "close", file.path);
}
