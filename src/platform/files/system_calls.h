// The system calls under the file services, through one table. Every call of platform/files that
// touches a file, a directory, a lock, the lock wait's clock or who the process runs as goes
// through `seam::sys` (the process id alone is asked directly: it only names temporaries; the
// signal handler of the lock wait's alarm is set directly too), so that a test can make one call
// fail or refuse (a read error on a directory listing, a kernel that will not copy between two
// files, a file that shrinks while it is copied, the answers a privileged run gets) without mounts
// or root. The table holds the real calls unless a test changed it, and each test of the test
// binary starts on them again (ResetSystemCalls), so that no fault outlives its test; the
// indirection costs one load per call beside the system call itself.
//
// A call that a signal breaks off (EINTR: a network or FUSE file system lets signals interrupt
// what a local disk never does) is made again by the table itself, so that no service has to
// remember it. A call that may have done its work before it was broken off (a link, a rename, an
// unlink, a mkdir) is first judged by what it was to bring about: when that is there, the call
// counts as done, since making it again would meet EEXIST or ENOENT. Three are never made again:
// close (Linux has let go of the descriptor whatever it answers), flock (the wait for the lock
// listens for the signals itself) and the listing's fdopendir and closedir, which do not wait.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/vfs.h>

#include <cerrno>
#include <ctime>
#include <type_traits>

namespace seam {

template <typename Signature>
struct RetriedCall;
template <typename Signature>
struct JudgedCall;

// An entry whose call is made again while it fails with EINTR.
template <typename Result, typename... Params>
struct RetriedCall<Result(Params...)> {
  Result (*call)(Params...) = nullptr;
  RetriedCall& operator=(Result (*to)(Params...)) {
    call = to;
    return *this;
  }
  Result operator()(Params... args) const {
    for (;;) {
      // A listing's end is a null without errno, so errno must not keep an older EINTR.
      errno = 0;
      const Result result = call(args...);
      if (!Failed(result) || errno != EINTR) return result;
    }
  }

 private:
  static bool Failed(Result result) {
    if constexpr (std::is_pointer_v<Result>) {
      return result == nullptr;
    } else {
      return result < 0;
    }
  }
};

// An entry that may have done its work before a signal broke it off: `done` looks whether the
// result is there, and the call is made again only when it is not.
template <typename... Params>
struct JudgedCall<int(Params...)> {
  int (*call)(Params...) = nullptr;
  bool (*done)(Params...) = nullptr;
  JudgedCall& operator=(int (*to)(Params...)) {
    call = to;
    return *this;
  }
  int operator()(Params... args) const {
    for (;;) {
      if (call(args...) == 0) return 0;
      if (errno != EINTR) return -1;
      if (done(args...)) return 0;
    }
  }
};

struct SystemCalls {
  // Paths are taken relative to a directory descriptor (AT_FDCWD for the current directory).
  RetriedCall<int(int dirFd, const char* path, int flags, mode_t mode)> openat;
  int (*close)(int fd);
  // AT_EMPTY_PATH with "" looks at an open descriptor (what fstat does).
  RetriedCall<int(int dirFd, const char* path, struct stat* info, int flags)> fstatat;
  RetriedCall<int(int dirFd, const char* path, int mode, int flags)> faccessat;
  JudgedCall<int(int fromDir, const char* from, int toDir, const char* to, int flags)> linkat;
  JudgedCall<int(int fromDir, const char* from, int toDir, const char* to, unsigned flags)>
      renameat2;
  JudgedCall<int(int dirFd, const char* path, int flags)> unlinkat;
  JudgedCall<int(int dirFd, const char* path, mode_t mode)> mkdirat;
  RetriedCall<ssize_t(int fd, void* buffer, size_t count)> read;
  RetriedCall<ssize_t(int fd, const void* buffer, size_t count)> write;
  RetriedCall<ssize_t(int in, off_t* inOffset, int out, off_t* outOffset, size_t count,
                      unsigned flags)>
      copy_file_range;
  RetriedCall<int(int fd, const timespec times[2])> futimens;
  RetriedCall<int(int fd)> fsync;
  RetriedCall<int(int fd)> syncfs;
  // SYNC_FILE_RANGE_WRITE starts the writeback of a file's data without waiting for it.
  RetriedCall<int(int fd, mode_t mode)> fchmod;
  RetriedCall<int(int fd, uid_t owner, gid_t group)> fchown;
  // F_GETFL and F_SETFL: the third argument is the flags to set (0 when asking).
  RetriedCall<int(int fd, int command, int argument)> fcntl;
  int (*flock)(int fd, int operation);
  // The clock of the wait for the lock: the alarm that breaks the blocked flock off once a second
  // has passed, so that the wait can be said. A test runs it faster, or rings it when it likes.
  int (*setitimer)(int which, const itimerval* value, itimerval* old);
  RetriedCall<int(int fd, struct statfs* info)> fstatfs;
  RetriedCall<int(const char* path, struct statfs* info)> statfs;
  RetriedCall<ssize_t(int dirFd, const char* path, char* buffer, size_t size)> readlinkat;
  // The path with every link and "." and ".." resolved, in memory of its own (freed by the caller).
  RetriedCall<char*(const char* path, char* resolved)> realpath;
  // A listing: fdopendir takes over the descriptor; readdir's null with errno set is an error,
  // without it the end.
  DIR* (*fdopendir)(int fd);
  RetriedCall<dirent*(DIR* stream)> readdir;
  int (*closedir)(DIR* stream);
  // Who the process runs as.
  uid_t (*getuid)();
  uid_t (*geteuid)();
  gid_t (*getgid)();
  gid_t (*getegid)();
  int (*getgroups)(int size, gid_t list[]);
  mode_t (*umask)(mode_t mask);
};

extern SystemCalls sys;

// fstat through the table.
int StatOpenFile(int fd, struct stat* info);
// A directory listing of `path` (relative to dirFd); null with errno set when it cannot be opened.
DIR* OpenListing(int dirFd, const char* path);

// The real calls again, in every entry: what each test starts on.
void ResetSystemCalls();

// Puts the table back as it was when it goes out of scope: a test changes an entry inside one.
struct SystemCallsRestorer {
  SystemCalls saved = sys;
  ~SystemCallsRestorer() { sys = saved; }
};

}  // namespace seam
