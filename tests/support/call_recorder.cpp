/*
 * Wraps a process-wide table of system calls so that a test can see, fail or bend the calls made
 * through it. Constructing a recorder saves the table and puts the wrapper functions in its place;
 * destroying it puts the saved table back. A wrapper describes its call with absolute paths, then
 * hands it to a common routine that asks the registered faults about it, forwards it to the saved
 * table unless a fault takes it, and appends it to the log. Faults, log and settings sit in one
 * shared state, which starts empty with each recorder, so faults must be registered while it
 * lives.
 */
#include "support/call_recorder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/files/system_calls.h"

namespace {

struct RecorderState {
  bool active = false;
  seam::SystemCalls before{};  // what the table held before the recorder
  std::vector<RecordedCall> calls;
  // While a call is under way, pointers into this vector are held, so a fault's steps must not add
  // another fault.
  std::vector<CallFault> faults;
  unsigned long fileSystemType = 0;
  size_t mostBytes = 0;
  bool untypedListing = false;
};
RecorderState state;

// Finds the path an open descriptor stands for through the kernel's link in /proc. It calls
// readlink directly and not through the table, so looking up a path is neither recorded nor
// failed. The result is empty when the lookup fails.
std::string DescriptorPath(int fd) {
  if (fd == AT_FDCWD) {
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
  }
  char path[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
  // readlink writes no terminating null, so the string is built from the returned length.
  return n < 0 ? "" : std::string(path, static_cast<size_t>(n));
}

std::string PathAt(int dirFd, const char* path) {
  std::string whole = path;
  // An empty name means the descriptor itself, as in a call with AT_EMPTY_PATH, so there is no
  // last component to add.
  if (whole.empty()) return DescriptorPath(dirFd);
  // An absolute path ignores the directory descriptor, as the kernel does; with a descriptor open
  // on /a, the name X becomes /a/X.
  if (whole.front() != '/') whole = DescriptorPath(dirFd) + "/" + whole;
  return RecordedPath(whole);
}

// An empty name or path condition accepts any call, and those that are set must all hold. A path
// condition is met by either of the two paths, so a rename can be picked by its old or its new
// name.
bool Matches(const CallFault& fault, const RecordedCall& call) {
  if (!fault.name.empty() && fault.name != call.name) return false;
  if (!fault.pathPart.empty() && call.path.find(fault.pathPart) == std::string::npos &&
      call.path2.find(fault.pathPart) == std::string::npos) {
    return false;
  }
  if (!fault.pathIs.empty() && call.path != fault.pathIs && call.path2 != fault.pathIs)
    return false;
  // The call may carry more flags than the fault asks for: a fault on LOCK_EX also matches LOCK_EX
  // | LOCK_NB. Zero flags match everything.
  return (call.flags & fault.flags) == fault.flags;
}

// The fault that takes this call, after every matching fault has counted it and run its step;
// `taken` gets every fault whose numbers include the call.
const CallFault* FaultFor(const RecordedCall& call, std::vector<const CallFault*>& taken) {
  const CallFault* chosen = nullptr;
  for (CallFault& fault : state.faults) {
    if (!Matches(fault, call)) continue;
    ++fault.matched;
    // The count goes up before this test, so numbering starts at 1. With from and to both 2, the
    // first matching call passes, the second is taken and the third passes again.
    if (fault.matched < fault.from || fault.matched > fault.to) continue;
    taken.push_back(&fault);
    if (fault.before) fault.before();
    if (fault.beforeCall) fault.beforeCall(call);
    // The first registered fault with an error wins. The loop goes on so that later faults still
    // count this call and run their steps.
    if (chosen == nullptr && fault.err != 0) chosen = &fault;
  }
  return chosen;
}

// Makes the call through `real` unless a fault takes it, and records it.
template <typename Result, typename Real>
Result Through(RecordedCall call, Real real) {
  std::vector<const CallFault*> taken;
  const CallFault* fault = FaultFor(call, taken);
  Result result;
  // A fault that is not marked as coming after the call keeps the real call from being made at
  // all, so nothing changes on the disk.
  if (fault != nullptr && !fault->afterTheCall) {
    errno = fault->err;
    result = static_cast<Result>(-1);
  } else {
    result = real();
    if (fault != nullptr) {
      errno = fault->err;
      result = static_cast<Result>(-1);
    }
  }
  // The steps below and the growth of the log may change errno, so it is saved here and put back
  // just before returning; the caller then sees the error that belongs to this call.
  const int err = errno;
  call.result = static_cast<long>(result);
  call.err = result < 0 ? err : 0;
  // The descriptor of an open exists only once the call has succeeded, so it cannot be filled in
  // with the rest of the description.
  if (call.name == "openat" && result >= 0) call.fd = static_cast<int>(result);
  for (const CallFault* each : taken) {
    if (each->afterCall) each->afterCall(call);
  }
  // The call is logged after its steps have run, so calls that a step makes through the table
  // stand before it in the log.
  state.calls.push_back(std::move(call));
  errno = err;
  return result;
}

RecordedCall Call(const char* name, std::string path = "", int fd = -1, long flags = 0) {
  RecordedCall call;
  call.name = name;
  call.path = std::move(path);
  call.fd = fd;
  call.flags = flags;
  return call;
}

// Cuts a byte count to the limit, with 0 for no limit: under a limit of 4, a request for 10 bytes
// moves at most 4. The caller sees a short transfer and has to ask again, and each further request
// counts as a call of its own for the faults.
size_t Limited(size_t count) {
  return state.mostBytes != 0 && count > state.mostBytes ? state.mostBytes : count;
}

const seam::SystemCalls& Real() {
  return state.before;
}

int OpenAt(int dirFd, const char* path, int flags, mode_t mode) {
  return Through<int>(Call("openat", PathAt(dirFd, path), -1, flags),
                      [&] { return Real().openat.call(dirFd, path, flags, mode); });
}
int Close(int fd) {
  // The path is looked up while the descriptor is still open, since the link in /proc is gone
  // after the close.
  return Through<int>(Call("close", DescriptorPath(fd), fd), [&] { return Real().close(fd); });
}
int FstatAt(int dirFd, const char* path, struct stat* info, int flags) {
  return Through<int>(Call("fstatat", PathAt(dirFd, path), dirFd, flags),
                      [&] { return Real().fstatat.call(dirFd, path, info, flags); });
}
int FaccessAt(int dirFd, const char* path, int mode, int flags) {
  return Through<int>(Call("faccessat", PathAt(dirFd, path), -1, mode),
                      [&] { return Real().faccessat.call(dirFd, path, mode, flags); });
}
int LinkAt(int fromDir, const char* from, int toDir, const char* to, int flags) {
  // Both paths are worked out before the call is made, so they describe the directories as they
  // were then.
  RecordedCall call = Call("linkat", PathAt(fromDir, from), -1, flags);
  call.path2 = PathAt(toDir, to);
  return Through<int>(call, [&] { return Real().linkat.call(fromDir, from, toDir, to, flags); });
}
int RenameAt2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  RecordedCall call = Call("renameat2", PathAt(fromDir, from), -1, flags);
  call.path2 = PathAt(toDir, to);
  return Through<int>(call, [&] { return Real().renameat2.call(fromDir, from, toDir, to, flags); });
}
int UnlinkAt(int dirFd, const char* path, int flags) {
  return Through<int>(Call("unlinkat", PathAt(dirFd, path), -1, flags),
                      [&] { return Real().unlinkat.call(dirFd, path, flags); });
}
int MkdirAt(int dirFd, const char* path, mode_t mode) {
  return Through<int>(Call("mkdirat", PathAt(dirFd, path)),
                      [&] { return Real().mkdirat.call(dirFd, path, mode); });
}
ssize_t Read(int fd, void* buffer, size_t count) {
  return Through<ssize_t>(Call("read", DescriptorPath(fd), fd),
                          [&] { return Real().read.call(fd, buffer, Limited(count)); });
}
ssize_t Write(int fd, const void* buffer, size_t count) {
  return Through<ssize_t>(Call("write", DescriptorPath(fd), fd),
                          [&] { return Real().write.call(fd, buffer, count); });
}
ssize_t CopyFileRange(int in, off_t* inOffset, int out, off_t* outOffset, size_t count,
                      unsigned flags) {
  // The file written is the one a flush must reach; the one read is the second path.
  RecordedCall call = Call("copy_file_range", DescriptorPath(out), out);
  call.path2 = DescriptorPath(in);
  return Through<ssize_t>(call, [&] {
    return Real().copy_file_range.call(in, inOffset, out, outOffset, Limited(count), flags);
  });
}
int Futimens(int fd, const timespec times[2]) {
  return Through<int>(Call("futimens", DescriptorPath(fd), fd),
                      [&] { return Real().futimens.call(fd, times); });
}
int Fsync(int fd) {
  return Through<int>(Call("fsync", DescriptorPath(fd), fd), [&] { return Real().fsync.call(fd); });
}
int Fchmod(int fd, mode_t mode) {
  return Through<int>(Call("fchmod", DescriptorPath(fd), fd, mode),
                      [&] { return Real().fchmod.call(fd, mode); });
}
int Fchown(int fd, uid_t owner, gid_t group) {
  return Through<int>(Call("fchown", DescriptorPath(fd), fd),
                      [&] { return Real().fchown.call(fd, owner, group); });
}
int Fcntl(int fd, int command, int argument) {
  return Through<int>(Call("fcntl", DescriptorPath(fd), fd, command),
                      [&] { return Real().fcntl.call(fd, command, argument); });
}
int Flock(int fd, int operation) {
  return Through<int>(Call("flock", DescriptorPath(fd), fd, operation),
                      [&] { return Real().flock(fd, operation); });
}
int Fstatfs(int fd, struct statfs* info) {
  return Through<int>(Call("fstatfs", DescriptorPath(fd), fd), [&] {
    const int result = Real().fstatfs.call(fd, info);
    // Only the type is replaced, and only in a successful answer; the other fields stay as the
    // real call filled them.
    if (result == 0 && state.fileSystemType != 0)
      info->f_type = static_cast<decltype(info->f_type)>(state.fileSystemType);
    return result;
  });
}
int Statfs(const char* path, struct statfs* info) {
  return Through<int>(Call("statfs", PathAt(AT_FDCWD, path)), [&] {
    const int result = Real().statfs.call(path, info);
    if (result == 0 && state.fileSystemType != 0)
      info->f_type = static_cast<decltype(info->f_type)>(state.fileSystemType);
    return result;
  });
}
ssize_t ReadlinkAt(int dirFd, const char* path, char* buffer, size_t size) {
  return Through<ssize_t>(Call("readlinkat", PathAt(dirFd, path)),
                          [&] { return Real().readlinkat.call(dirFd, path, buffer, size); });
}
DIR* Fdopendir(int fd) {
  // Through works with numeric results, so the stream travels beside it in this variable and the
  // call is logged as 0 or -1. If a fault keeps the call from being made, the stream stays null.
  DIR* stream = nullptr;
  Through<int>(Call("fdopendir", DescriptorPath(fd), fd), [&] {
    stream = Real().fdopendir(fd);
    return stream == nullptr ? -1 : 0;
  });
  return stream;
}
dirent* Readdir(DIR* stream) {
  dirent* entry = nullptr;
  const int fd = dirfd(stream);
  const int result = Through<int>(Call("readdir", DescriptorPath(fd), fd), [&] {
    // readdir returns null both at the end and on an error and leaves errno alone at the end, so
    // an old value must be cleared first or the end would pass for a failure.
    errno = 0;
    entry = Real().readdir.call(stream);
    if (entry != nullptr && state.untypedListing) entry->d_type = DT_UNKNOWN;
    // The end of a listing is no failure: only a null with errno set is.
    return entry == nullptr && errno != 0 ? -1 : 0;
  });
  // A fault that comes after the real call leaves an entry here, so the result decides and not the
  // pointer.
  return result < 0 ? nullptr : entry;
}
int Closedir(DIR* stream) {
  // Closing frees the stream, so its descriptor has to be taken beforehand.
  const int fd = dirfd(stream);
  return Through<int>(Call("closedir", DescriptorPath(fd), fd),
                      [&] { return Real().closedir(stream); });
}

}  // namespace

CallRecorder::CallRecorder() {
  if (state.active) std::abort();  // one recorder at a time
  state = RecorderState{};
  state.active = true;
  // The table must be copied before the first entry is replaced; otherwise a wrapper would forward
  // to itself without end.
  state.before = seam::sys;
  seam::sys.openat = OpenAt;
  seam::sys.close = Close;
  seam::sys.fstatat = FstatAt;
  seam::sys.faccessat = FaccessAt;
  seam::sys.linkat = LinkAt;
  seam::sys.renameat2 = RenameAt2;
  seam::sys.unlinkat = UnlinkAt;
  seam::sys.mkdirat = MkdirAt;
  seam::sys.read = Read;
  seam::sys.write = Write;
  seam::sys.copy_file_range = CopyFileRange;
  seam::sys.futimens = Futimens;
  seam::sys.fsync = Fsync;
  seam::sys.fchmod = Fchmod;
  seam::sys.fchown = Fchown;
  seam::sys.fcntl = Fcntl;
  seam::sys.flock = Flock;
  seam::sys.fstatfs = Fstatfs;
  seam::sys.statfs = Statfs;
  seam::sys.readlinkat = ReadlinkAt;
  seam::sys.fdopendir = Fdopendir;
  seam::sys.readdir = Readdir;
  seam::sys.closedir = Closedir;
}

// Clearing the state empties the log too, so a test that needs the calls later must copy them
// while the recorder lives.
CallRecorder::~CallRecorder() {
  seam::sys = state.before;
  state = RecorderState{};
}

void CallRecorder::Fail(CallFault fault) {
  // Numbering starts from the moment of registration: calls made earlier do not count, even if the
  // fault passed in had been used before.
  fault.matched = 0;
  state.faults.push_back(std::move(fault));
}

void CallRecorder::FileSystemType(unsigned long type) {
  state.fileSystemType = type;
}

void CallRecorder::ListingWithoutTypes() {
  state.untypedListing = true;
}

void CallRecorder::MostBytesPerCall(size_t bytes) {
  state.mostBytes = bytes;
}

const std::vector<RecordedCall>& CallRecorder::Calls() const {
  return state.calls;
}

// Empties only the log. The faults stay registered and keep their counts, so a fault on the third
// match is not set back by this.
void CallRecorder::Clear() {
  state.calls.clear();
}

std::string CallLines(const std::vector<RecordedCall>& calls) {
  std::string lines;
  for (const RecordedCall& call : calls) {
    lines += call.name + " " + call.path;
    if (!call.path2.empty()) lines += " " + call.path2;
    lines += " = " + std::to_string(call.result);
    if (call.err != 0) lines += " (errno " + std::to_string(call.err) + ")";
    lines += "\n";
  }
  return lines;
}

// Resolves only the directory, so a last component that is a symbolic link is kept as the link,
// and one that does not exist yet still gets a path. A path without a slash, or whose directory
// cannot be resolved, comes back unchanged.
std::string RecordedPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  char resolved[PATH_MAX];
  if (realpath(dir.c_str(), resolved) == nullptr) return path;
  const std::string name = path.substr(slash + 1);
  const std::string base = resolved;
  // A trailing slash leaves no name: /a/b/ splits into /a/b and nothing, and the resolved
  // directory is the whole answer.
  if (name.empty()) return base;
  // The root already ends in a slash, so /X stays /X and does not become //X.
  return base == "/" ? "/" + name : base + "/" + name;
}
