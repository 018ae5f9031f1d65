// The real system calls behind the file services' table.
#include "platform/files/system_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// The C library's own declarations are variadic or overloaded here and there; the table's entries
// have one fixed shape.
int RealOpenAt(int dirFd, const char* path, int flags, mode_t mode) {
  return ::openat(dirFd, path, flags, mode);
}

int RealRenameAt2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  return ::renameat2(fromDir, from, toDir, to, flags);
}

ssize_t RealCopyFileRange(int in, off_t* inOffset, int out, off_t* outOffset, size_t count,
                          unsigned flags) {
  return ::copy_file_range(in, inOffset, out, outOffset, count, flags);
}

constexpr SystemCalls kRealCalls{
    RealOpenAt, ::close,   ::fstatat, ::faccessat,       ::linkat,    RealRenameAt2, ::unlinkat,
    ::mkdirat,  ::read,    ::write,   RealCopyFileRange, ::futimens,  ::fsync,       ::fchmod,
    ::fchown,   ::flock,   ::fstatfs, ::statfs,          ::fdopendir, ::readdir,     ::closedir,
    ::getuid,   ::geteuid, ::getgid,  ::getegid,         ::getgroups,
};

}  // namespace

SystemCalls sys = kRealCalls;

int StatOpenFile(int fd, struct stat* info) {
  return sys.fstatat(fd, "", info, AT_EMPTY_PATH);
}

DIR* OpenListing(int dirFd, const char* path) {
  const int fd = sys.openat(dirFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  DIR* stream = sys.fdopendir(fd);
  if (stream == nullptr) {
    const int err = errno;
    sys.close(fd);
    errno = err;
  }
  return stream;
}

void ResetSystemCalls() {
  sys = kRealCalls;
}
