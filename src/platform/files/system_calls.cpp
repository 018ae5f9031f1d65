// The real system calls behind the file services' table.
#include "platform/files/system_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace seam {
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

int RealFcntl(int fd, int command, int argument) {
  return ::fcntl(fd, command, argument);
}

int RealSetitimer(int which, const itimerval* value, itimerval* old) {
  return ::setitimer(static_cast<__itimer_which_t>(which), value, old);
}

// Whether a call that a signal broke off had done its work, by what it was to bring about. The
// looks go through the table, as the services' own do.
bool Linked(int fromDir, const char* from, int toDir, const char* to, int flags) {
  struct stat existing, made;
  const int follow = (flags & AT_SYMLINK_FOLLOW) != 0 ? 0 : AT_SYMLINK_NOFOLLOW;
  return sys.fstatat(toDir, to, &made, AT_SYMLINK_NOFOLLOW) == 0 &&
         sys.fstatat(fromDir, from, &existing, follow) == 0 && existing.st_dev == made.st_dev &&
         existing.st_ino == made.st_ino;
}

// The old name gone and the new one there. Runs hold the lock, so no one else moved it.
bool Renamed(int fromDir, const char* from, int toDir, const char* to, unsigned) {
  struct stat info;
  if (sys.fstatat(fromDir, from, &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return false;
  return sys.fstatat(toDir, to, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool Removed(int dirFd, const char* path, int) {
  struct stat info;
  return sys.fstatat(dirFd, path, &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

bool Made(int dirFd, const char* path, mode_t) {
  struct stat info;
  return sys.fstatat(dirFd, path, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

const SystemCalls kRealCalls{
    .openat = {RealOpenAt},
    .close = ::close,
    .fstatat = {::fstatat},
    .faccessat = {::faccessat},
    .linkat = {::linkat, Linked},
    .renameat2 = {RealRenameAt2, Renamed},
    .unlinkat = {::unlinkat, Removed},
    .mkdirat = {::mkdirat, Made},
    .read = {::read},
    .write = {::write},
    .copy_file_range = {RealCopyFileRange},
    .futimens = {::futimens},
    .fsync = {::fsync},
    .syncfs = {::syncfs},
    .fchmod = {::fchmod},
    .fchown = {::fchown},
    .fcntl = {RealFcntl},
    .flock = ::flock,
    .setitimer = RealSetitimer,
    .fstatfs = {::fstatfs},
    .statfs = {::statfs},
    .readlinkat = {::readlinkat},
    .realpath = {::realpath},
    .fdopendir = ::fdopendir,
    .readdir = {::readdir},
    .closedir = ::closedir,
    .getuid = ::getuid,
    .geteuid = ::geteuid,
    .getgid = ::getgid,
    .getegid = ::getegid,
    .getgroups = ::getgroups,
    .umask = ::umask,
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

}  // namespace seam
