// The system calls under the file services, through one table. Every file, directory and
// identity call of platform/files goes through `sys`, so that a test can make one call fail or
// refuse (a read error on a directory listing, a kernel that will not copy between two files, a
// file that shrinks while it is copied, the answers a privileged run gets) without mounts or root.
// The table holds the real calls unless someone changed it; the indirection costs one load per
// call beside the system call itself.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>

#include <ctime>

struct SystemCalls {
  // Paths are taken relative to a directory descriptor (AT_FDCWD for the current directory).
  int (*openat)(int dirFd, const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  // AT_EMPTY_PATH with "" looks at an open descriptor (what fstat does).
  int (*fstatat)(int dirFd, const char* path, struct stat* info, int flags);
  int (*faccessat)(int dirFd, const char* path, int mode, int flags);
  int (*linkat)(int fromDir, const char* from, int toDir, const char* to, int flags);
  int (*renameat2)(int fromDir, const char* from, int toDir, const char* to, unsigned flags);
  int (*unlinkat)(int dirFd, const char* path, int flags);
  int (*mkdirat)(int dirFd, const char* path, mode_t mode);
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*write)(int fd, const void* buffer, size_t count);
  ssize_t (*copy_file_range)(int in, off_t* inOffset, int out, off_t* outOffset, size_t count,
                             unsigned flags);
  int (*futimens)(int fd, const timespec times[2]);
  int (*fsync)(int fd);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*flock)(int fd, int operation);
  int (*fstatfs)(int fd, struct statfs* info);
  int (*statfs)(const char* path, struct statfs* info);
  // A listing: fdopendir takes over the descriptor; readdir's null with errno set is an error,
  // without it the end.
  DIR* (*fdopendir)(int fd);
  dirent* (*readdir)(DIR* stream);
  int (*closedir)(DIR* stream);
  // Who the process runs as.
  uid_t (*getuid)();
  uid_t (*geteuid)();
  gid_t (*getgid)();
  gid_t (*getegid)();
  int (*getgroups)(int size, gid_t list[]);
};

extern SystemCalls sys;

// fstat through the table.
int StatOpenFile(int fd, struct stat* info);
// A directory listing of `path` (relative to dirFd); null with errno set when it cannot be opened.
DIR* OpenListing(int dirFd, const char* path);

// The real calls again, in every entry.
void ResetSystemCalls();

// Puts the table back as it was when it goes out of scope: a test changes an entry inside one.
struct SystemCallsRestorer {
  SystemCalls saved = sys;
  ~SystemCallsRestorer() { sys = saved; }
};
