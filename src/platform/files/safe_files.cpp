// Crash-safe changes to patch files over POSIX: hidden temporaries, hard links, renames, flushes
// and the lock on the backup directory.
#include "platform/files/safe_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/files/dos_paths.h"
#include "platform/files/flush_policy.h"
#include "platform/files/system_calls.h"
#include "platform/process.h"

namespace {

constexpr std::string_view kTemporaryPrefix = ".tlmenu.";
constexpr char kDoubtMark = '+';
constexpr char kPlaceholderMark = '-';
// The runs' working folder in the backup directory, for a batch's temporaries. One name for every
// run (runs take the lock one at a time), and kept once made, emptied at the end of each run: the
// backup directory gains its entry once, not a new one in each run. Older versions made it in the
// patches' directory and removed it at the end of the run.
constexpr std::string_view kWorkFolder = ".tlmenu.work";
constexpr size_t kNameMax = 255;

// The advisory lock on a backup directory, held from LockDirectory to UnlockDirectory.
struct DirectoryLock {
  int fd = -1;
  std::string directory;
};
DirectoryLock lock;

// The process id and the ids it runs under, asked once per run: temporaries carry the process id,
// and one is given away only when the file it replaces belongs to someone else.
struct OwnIds {
  bool known = false;
  pid_t process = 0;
  uid_t user = 0;
  gid_t group = 0;
};

// What the services learn once and keep until ForgetSafeFileFacts.
struct SafeFileFacts {
  std::unordered_map<std::string, FlushNeeds> flushNeedsByDirectory;
  std::unordered_map<std::string, bool> readOnlyByDirectory;
  std::unordered_map<std::string, int> flushedDirectories;  // their descriptors
  OwnIds ownIds;
};
SafeFileFacts remembered;

const OwnIds& Ids() {
  if (!remembered.ownIds.known)
    remembered.ownIds = OwnIds{true, getpid(), seam::sys.geteuid(), seam::sys.getegid()};
  return remembered.ownIds;
}

mode_t ProcessUmask() {
  static const mode_t mask = [] {
    const mode_t current = seam::sys.umask(0);
    seam::sys.umask(current);
    return current;
  }();
  return mask;
}

// ".tlmenu.<digits>.<name>" (a temporary), ".tlmenu.<digits>+<name>" (the mark of a backup in
// doubt) or ".tlmenu.<digits>-<number>..." (a placeholder): the process id, or -1 when the name is
// not one of ours.
long TemporaryOwner(std::string_view name) {
  if (name.substr(0, kTemporaryPrefix.size()) != kTemporaryPrefix) return -1;
  size_t i = kTemporaryPrefix.size();
  long pid = 0;
  const size_t digitsStart = i;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9' && i - digitsStart < 10) {
    pid = pid * 10 + (name[i] - '0');
    ++i;
  }
  if (i == digitsStart || i + 1 >= name.size() ||
      (name[i] != '.' && name[i] != kDoubtMark && name[i] != kPlaceholderMark))
    return -1;
  return pid;
}

// The name after ".tlmenu.<digits>" and its separator, when that separator is `separator` (0:
// either, a temporary's or a mark's).
std::optional<std::string> TemporaryTarget(std::string_view name, char separator) {
  if (TemporaryOwner(name) < 0) return std::nullopt;
  size_t i = kTemporaryPrefix.size();
  while (name[i] >= '0' && name[i] <= '9') ++i;
  const bool wanted =
      separator != 0 ? name[i] == separator : name[i] == '.' || name[i] == kDoubtMark;
  if (!wanted) return std::nullopt;
  return std::string(name.substr(i + 1));
}

// Only a run that holds the lock on the backup directory writes a temporary, so that a run holding
// it knows every temporary it meets to be stale, whatever process its number names now (a pid is
// soon used again, and pid 1 always runs). A temporary written without it would be removed under
// the feet of its writer: that is a fault of the program, and stops it before anything is written.
void RequireLockFor(const std::string& temporary) {
  if (lock.fd >= 0) return;
  RunTimeError(DosErrorFromErrno(EACCES), ErrorSite::kCreateFile, "create",
               temporary + " without the lock on the backup directory", 0);
}

// A name that another name now replaces, or a new one, without the error stop: used while a stop
// is already unwinding, where a second stop cannot be raised.
void QuietRemove(const std::string& path) {
  if (path.empty()) return;
  const AtPath at = At(path);
  seam::sys.unlinkat(at.dir, at.c_str(), 0);
}

// A failed rename or link names both ends: the error alone does not say which of the two
// directories refused.
[[noreturn]] void StopOnTwoNames(int err, ErrorSite site, std::string_view operation,
                                 const std::string& from, const std::string& to) {
  const bool parentMissing = err == ENOENT && ParentMissing(to);
  RunTimeError(DosErrorFromErrno(err, parentMissing), site, operation, from + " to " + to, err);
}

bool RenameNoReplace(const std::string& from, const std::string& to, bool& placed) {
  const AtPath a = At(from), b = At(to);
  if (seam::sys.renameat2(a.dir, a.c_str(), b.dir, b.c_str(), RENAME_NOREPLACE) == 0) {
    placed = true;
    return true;
  }
  if (errno == EEXIST) {
    placed = false;
    return true;
  }
  // Older kernels and some file systems do not offer it; a link then gives the same promise.
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return false;
  StopOnTwoNames(errno, ErrorSite::kRenameFile, "rename", from, to);
}

// The result of giving a temporary the permissions or owner of the file it replaces. A file system
// without Unix owners or modes (FAT, exFAT) refuses them with EPERM, and so does the kernel an
// ordinary user's change of owner: the patch's bytes are whole all the same, so that is told and
// the copy goes on. Any other failure stops the run before the temporary replaces anything.
bool KeptAttribute(int result, const char* what, const std::string& target,
                   const std::string& temp) {
  if (result == 0) return true;
  const int err = errno;
  if (err != EPERM)
    StopOnSystemError(err, ErrorSite::kCreateFile, std::string("set ") + what, temp);
  WriteErrorLine("tlmenu: warning: " + target + " does not keep its " + what + ": " +
                 std::strerror(err));
  return false;
}

}  // namespace

namespace {

FileFacts FactsOf(const KnownFile& known) {
  FileFacts facts;
  facts.exists = true;
  facts.symbolicLink = known.symbolicLink;
  facts.regular = S_ISREG(known.mode);
  facts.directory = S_ISDIR(known.mode);
  facts.device = known.nameDevice;
  facts.inode = known.nameInode;
  facts.mode = known.mode & 07777;
  facts.owner = known.owner;
  facts.group = known.group;
  facts.size = known.size;
  facts.modified = known.modified;
  facts.links = known.links;
  return facts;
}

}  // namespace

FileFacts LookAtName(const std::string& path) {
  struct stat info;
  bool dangling = false;
  const int err = LookUpName(path, info, &dangling);
  if (err == 0) return FactsOf(*RememberedFile(path));
  FileFacts facts;
  // A link that leads nowhere is a name all the same.
  if (dangling) {
    facts.exists = true;
    facts.symbolicLink = true;
    facts.device = info.st_dev;
    facts.inode = info.st_ino;
  } else if (err != ENOENT && err != ENOTDIR) {
    facts.lookErrno = err;
  }
  return facts;
}

FileFacts LookAtNameOrStop(const std::string& path) {
  const FileFacts facts = LookAtName(path);
  if (facts.lookErrno != 0)
    StopOnSystemError(facts.lookErrno, ErrorSite::kLookAtName, "look at", path);
  return facts;
}

FileFacts KnownFacts(const std::string& path) {
  if (const KnownFile* known = RememberedFile(path)) return FactsOf(*known);
  if (KnownAbsent(path)) return FileFacts{};
  return LookAtNameOrStop(path);
}

int LookErrno(const std::string& path) {
  struct stat info;
  return seam::sys.fstatat(AT_FDCWD, path.c_str(), &info, 0) == 0 ? 0 : errno;
}

BlockFileCloser::~BlockFileCloser() {
  if (file.fd >= 0) seam::sys.close(file.fd);
  file.fd = -1;
}

namespace {
// Whether the file system that holds `dir` is mounted read-only, asked once per operation.
bool MountedReadOnly(const std::string& dir) {
  auto known = remembered.readOnlyByDirectory.find(dir);
  if (known != remembered.readOnlyByDirectory.end()) return known->second;
  struct statfs info;
  const bool readOnly =
      seam::sys.statfs(dir.c_str(), &info) == 0 && (info.f_flags & ST_RDONLY) != 0;
  remembered.readOnlyByDirectory.emplace(dir, readOnly);
  return readOnly;
}

// The answer of access() from the bits that a look of this operation saw, where they give the
// same one: for the superuser, who may read and write anything on a writable file system, and for
// the file's owner, whose bits no access list changes. Other users (whose groups and access lists
// count) and names that lead through a link are asked of the system. -1: not decided here.
int AccessFromBits(const std::string& path, FileAccess access) {
  const KnownFile* known = RememberedFile(path);
  if (known == nullptr) {
    struct stat info;
    if (LookUpName(path, info) != 0) return -1;
    known = RememberedFile(path);
  }
  if (known->symbolicLink) return -1;
  const OwnIds& ids = Ids();
  const bool write = access == FileAccess::kReadWrite;
  if (ids.user != 0) {
    if (known->owner != ids.user) return -1;
    if ((known->mode & S_IRUSR) == 0 || (write && (known->mode & S_IWUSR) == 0)) return EACCES;
  }
  if (!write) return 0;
  // A directory is its own place; a file stands on the file system of its directory unless it is
  // a mount of its own.
  if (S_ISDIR(known->mode)) return MountedReadOnly(path) ? EROFS : 0;
  const std::string dir = DirectoryOf(path);
  const KnownFile* holder = RememberedFile(dir);
  if (holder == nullptr) {
    struct stat info;
    if (LookUpName(dir, info) != 0) return -1;
    holder = RememberedFile(dir);
  }
  if (holder->device != known->device) return -1;
  return MountedReadOnly(dir) ? EROFS : 0;
}

// A file with no write bit for anyone is read-only, as a file with DOS's read-only attribute was,
// whoever runs the program: the kernel lets the superuser write it all the same.
bool ReadOnlyForEveryone(const std::string& path) {
  const FileFacts facts = KnownFacts(path);
  return facts.exists && facts.regular && (facts.mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

int AccessErrno(const std::string& path, FileAccess access) {
  if (access == FileAccess::kReadWrite && ReadOnlyForEveryone(path)) return EACCES;
  const int decided = AccessFromBits(path, access);
  if (decided >= 0) return decided;
  const int mode = access == FileAccess::kReadOnly ? R_OK : R_OK | W_OK;
  const AtPath at = At(path);
  return seam::sys.faccessat(at.dir, at.c_str(), mode, AT_EACCESS) == 0 ? 0 : errno;
}
}  // namespace

void CheckFileAccess(const std::string& path, FileAccess access) {
  // A file with no write bit for anyone is refused by its own mark, so the reason says that: the
  // system's "Permission denied" would be untrue for the superuser.
  if (access == FileAccess::kReadWrite && ReadOnlyForEveryone(path)) {
    RunTimeError(DosErrorFromErrno(EACCES), ErrorSite::kOpenFile,
                 path + " is read-only: no write bit for anyone", "", 0);
  }
  const int err = AccessErrno(path, access);
  if (err != 0) StopOnSystemError(err, ErrorSite::kOpenFile, "open", path);
}

int FileAccessError(const std::string& path, FileAccess access) {
  return FileAccessRefusal(path, access).error;
}

AccessRefusal FileAccessRefusal(const std::string& path, FileAccess access) {
  AccessRefusal refusal;
  refusal.err = AccessErrno(path, access);
  if (refusal.err == 0) return refusal;
  refusal.error = DosErrorFromErrno(refusal.err, refusal.err == ENOENT && ParentMissing(path));
  refusal.readOnlyMark = access == FileAccess::kReadWrite && ReadOnlyForEveryone(path);
  return refusal;
}

void OpenForCopy(BlockFile& file, const std::string& path, FileStamp& stamp, FileFacts& facts) {
  // O_NONBLOCK keeps a FIFO put under the name from holding the open; it changes nothing for the
  // reads of an ordinary file.
  const AtPath at = At(path);
  const int fd = seam::sys.openat(at.dir, at.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (fd < 0) StopOnSystemError(errno, ErrorSite::kOpenFile, "open", path);
  // The size, stamp and bits are those of the file opened, not of what a search saw under its name
  // before: the copy is judged whole against them.
  struct stat info {};
  int err = seam::StatOpenFile(fd, &info) == 0 ? 0 : errno;
  if (err == 0 && !S_ISREG(info.st_mode)) err = S_ISDIR(info.st_mode) ? EISDIR : EPERM;
  if (err != 0) {
    seam::sys.close(fd);
    StopOnSystemError(err, ErrorSite::kOpenFile, "open", path);
  }
  file = BlockFile{};
  file.fd = fd;
  file.recordSize = 1;
  file.path = path;
  stamp = FileStamp{PackDosTime(info.st_mtim.tv_sec), info.st_mtim, true};
  facts = FileFacts{};
  facts.exists = true;
  facts.regular = true;
  facts.device = info.st_dev;
  facts.inode = info.st_ino;
  facts.mode = info.st_mode & 07777;
  facts.owner = info.st_uid;
  facts.group = info.st_gid;
  facts.size = static_cast<uint64_t>(info.st_size);
  facts.modified = info.st_mtim;
}

namespace {

// The one buffer of a copy that the kernel will not make itself.
constexpr size_t kCopyBufferBytes = 128 * 1024;
char copyBuffer[kCopyBufferBytes];

// The kernel refuses a copy it cannot make between these two files; a buffer then does it.
bool KernelRefusesCopy(int err) {
  return err == EXDEV || err == EOPNOTSUPP || err == EINVAL || err == ENOSYS;
}

// A failed copy names both files, as one call read the one and wrote the other. A full disk is
// the short write of DOS (101); anything else is taken as the read that failed.
[[noreturn]] void StopCopy(int err, const BlockFile& source, const BlockFile& target) {
  const bool full = err == ENOSPC || err == EDQUOT || err == EFBIG;
  RunTimeError(DosErrorFromErrno(err), full ? ErrorSite::kWriteBlock : ErrorSite::kReadBlock,
               "copy", source.path + " to " + target.path, err);
}

// The rest through the buffer: the same end as the kernel's copy, at the size or at a read of 0.
// Returns the bytes it copied.
uint64_t CopyThroughBuffer(BlockFile& source, uint64_t left, BlockFile& target) {
  uint64_t copied = 0;
  while (left > 0) {
    const size_t wanted = left < kCopyBufferBytes ? static_cast<size_t>(left) : kCopyBufferBytes;
    const ssize_t got = seam::sys.read(source.fd, copyBuffer, wanted);
    if (got < 0) StopCopy(errno, source, target);
    if (got == 0) return copied;
    for (size_t done = 0; done < static_cast<size_t>(got);) {
      const ssize_t put =
          seam::sys.write(target.fd, copyBuffer + done, static_cast<size_t>(got) - done);
      if (put < 0) StopCopy(errno, source, target);
      // A write that stores nothing and reports nothing is the disk full of DOS all the same.
      if (put == 0) StopCopy(ENOSPC, source, target);
      done += static_cast<size_t>(put);
    }
    left -= static_cast<uint64_t>(got);
    copied += static_cast<uint64_t>(got);
  }
  return copied;
}

}  // namespace

bool CopyFileData(BlockFile& source, const FileFacts& opened, const FileStamp& stamp,
                  BlockFile& target) {
  uint64_t left = opened.size;
  while (left > 0) {
    const ssize_t copied = seam::sys.copy_file_range(source.fd, nullptr, target.fd, nullptr,
                                                     static_cast<size_t>(left), 0);
    if (copied < 0 && KernelRefusesCopy(errno)) {
      left -= CopyThroughBuffer(source, left, target);
      break;
    }
    if (copied < 0) StopCopy(errno, source, target);
    // Some file systems answer 0 where their kernel copy does nothing (FUSE, /proc, under older
    // kernels), as if the end had come: the buffer's reads tell a real end from that.
    if (copied == 0) {
      left -= CopyThroughBuffer(source, left, target);
      break;
    }
    left -= static_cast<uint64_t>(copied);
  }
  // A source that shrank ends the copy early; one that grew or was written meanwhile shows it in
  // its size or stamp now. Either way the copy is not the file that was opened.
  struct stat now;
  if (seam::StatOpenFile(source.fd, &now) != 0) StopCopy(errno, source, target);
  return left == 0 && static_cast<uint64_t>(now.st_size) == opened.size &&
         now.st_mtim.tv_sec == stamp.exact.tv_sec && now.st_mtim.tv_nsec == stamp.exact.tv_nsec;
}

void StopOnChangedSource(const std::string& path) {
  RunTimeError(kDosDiskReadError, ErrorSite::kReadBlock, "copy",
               path + " changed while being copied", 0);
}

namespace {

struct QuietFd {
  int fd;
  ~QuietFd() {
    if (fd >= 0) seam::sys.close(fd);
  }
};

// Reads up to `size` bytes, fewer only at the end; -1 on an error.
ssize_t ReadFully(int fd, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = seam::sys.read(fd, buffer + done, size - done);
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

ContentsCompared CompareContents(const std::string& a, const std::string& b) {
  constexpr size_t kChunk = 64 * 1024;
  static char first[kChunk], second[kChunk];
  const auto failed = [](const std::string& path) { return ContentsCompared{false, errno, path}; };
  const QuietFd fa{seam::sys.openat(AT_FDCWD, a.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0)};
  if (fa.fd < 0) return failed(a);
  const QuietFd fb{seam::sys.openat(AT_FDCWD, b.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0)};
  if (fb.fd < 0) return failed(b);
  for (;;) {
    const ssize_t gotA = ReadFully(fa.fd, first, kChunk);
    if (gotA < 0) return failed(a);
    const ssize_t gotB = ReadFully(fb.fd, second, kChunk);
    if (gotB < 0) return failed(b);
    if (gotA != gotB) return {};
    if (gotA == 0) return {true, 0, ""};
    if (std::memcmp(first, second, static_cast<size_t>(gotA)) != 0) return {};
  }
}

bool SameFile(const FileFacts& a, const FileFacts& b) {
  return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

bool IsFileAlsoNamed(const FileFacts& facts, const std::string& other) {
  if (!facts.exists) return false;
  // A link's facts are its target's, but its identity is the link's own, which no other name has.
  if (facts.links == 1 && !facts.symbolicLink) return false;
  return SameFile(facts, KnownFacts(other));
}

FileFacts KnownKind(const std::string& path) {
  if (RememberedFile(path) == nullptr && ListedAsFile(path)) {
    FileFacts facts;
    facts.exists = true;
    facts.regular = true;
    return facts;
  }
  return KnownFacts(path);
}

namespace {

// The process that holds the flock on the directory open at `fd`, from the kernel's list of locks
// (0 when it cannot be told).
long LockHolder(int fd) {
  struct stat info;
  if (seam::StatOpenFile(fd, &info) != 0) return 0;
  const int locks = seam::sys.openat(AT_FDCWD, "/proc/locks", O_RDONLY | O_CLOEXEC, 0);
  if (locks < 0) return 0;
  std::string text;
  char piece[4096];
  for (ssize_t n; (n = seam::sys.read(locks, piece, sizeof piece)) > 0;)
    text.append(piece, static_cast<size_t>(n));
  seam::sys.close(locks);
  long holder = 0;
  for (size_t start = 0; holder == 0 && start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    char kind[16];
    long pid = 0;
    unsigned devMajor = 0, devMinor = 0;
    unsigned long inode = 0;
    // "1: FLOCK  ADVISORY  WRITE 1234 08:02:131073 0 EOF"; waiters have a "->" before the kind.
    if (std::sscanf(line.c_str(), "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &devMajor,
                    &devMinor, &inode) == 5 &&
        std::string_view(kind) == "FLOCK" && devMajor == major(info.st_dev) &&
        devMinor == minor(info.st_dev) && inode == info.st_ino) {
      holder = pid;
    }
  }
  return holder;
}

// A second's alarm, so that the wait for the lock can say it is waiting: it breaks the blocked
// call off with EINTR, and the wait goes on. It rings every second until the lock is taken, so
// that a ring that comes before the call blocks is followed by another. The clock is the seam's,
// so that a test need not wait a second.
volatile sig_atomic_t lockAlarmRang = 0;
void OnLockAlarm(int) {
  lockAlarmRang = 1;
}

struct LockAlarm {
  struct sigaction previous {};
  bool armed = false;
  LockAlarm() {
    lockAlarmRang = 0;
    struct sigaction ring {};
    ring.sa_handler = OnLockAlarm;
    sigemptyset(&ring.sa_mask);
    ring.sa_flags = 0;  // no restart: the blocked call must come back
    if (sigaction(SIGALRM, &ring, &previous) != 0) return;
    const itimerval everySecond{{1, 0}, {1, 0}};
    armed = seam::sys.setitimer(ITIMER_REAL, &everySecond, nullptr) == 0;
  }
  ~LockAlarm() {
    const itimerval off{};
    seam::sys.setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
  }
};

}  // namespace

bool LockDirectory(const std::string& dir, void (*onLongWait)(long holder)) {
  if (lock.fd >= 0 && lock.directory == dir) return true;
  UnlockDirectory();
  const int fd = seam::sys.openat(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) {
    // No directory to lock (none there, or a plain file in its place): the plan refuses every
    // install for want of a place for its backup and finds nothing to put back. A directory that
    // is there but cannot be opened (no right to read it, an I/O error) is another matter: a run
    // could still make backups in it and take them out, and a second run would not wait for this
    // one. The run stops before it changes anything.
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return false;
    StopOnSystemError(err, ErrorSite::kLockDirectory, "lock", dir);
  }
  const LockAlarm alarm;
  bool told = false;
  while (seam::sys.flock(fd, LOCK_EX) != 0) {
    const int err = errno;
    // A run that a signal ends stops waiting; it starts no patch without the lock.
    if (err == EINTR && EndingSignal() != 0) {
      seam::sys.close(fd);
      return false;
    }
    if (err == EINTR && lockAlarmRang != 0 && !told) {
      told = true;
      if (onLongWait != nullptr) onLongWait(LockHolder(fd));
    }
    if (err == EINTR) continue;
    seam::sys.close(fd);
    StopOnSystemError(err, ErrorSite::kLockDirectory, "lock", dir);
  }
  lock.fd = fd;
  lock.directory = dir;
  return true;
}

void UnlockDirectory() {
  if (lock.fd < 0) return;
  seam::sys.close(lock.fd);  // closing the only descriptor lets go of the lock
  lock = DirectoryLock{};
}

void RemoveStaleTemporaries(const std::string& dir, bool keepWorkFolder) {
  if (lock.fd < 0) return;
  DIR* stream = seam::OpenListing(AT_FDCWD, dir.c_str());
  if (stream == nullptr) return;
  const int dirFd = dirfd(stream);
  bool workFolder = false;
  while (dirent* entry = seam::sys.readdir(stream)) {
    if (entry->d_name == kWorkFolder) workFolder = true;
    if (TemporaryOwner(entry->d_name) < 0) continue;
    if (seam::sys.unlinkat(dirFd, entry->d_name, 0) == 0) NoteNameRemoved(dir, entry->d_name);
  }
  seam::sys.closedir(stream);
  if (!workFolder) return;
  if (keepWorkFolder) return EmptyWorkFolder(WorkFolderIn(dir));
  RemoveWorkFolder(WorkFolderIn(dir));
}

namespace {
std::vector<std::string> TargetsInListing(const std::string& dir, char separator) {
  std::vector<std::string> targets;
  if (lock.fd < 0) return targets;
  DIR* stream = seam::OpenListing(AT_FDCWD, dir.c_str());
  if (stream == nullptr) return targets;
  while (dirent* entry = seam::sys.readdir(stream)) {
    if (std::optional<std::string> target = TemporaryTarget(entry->d_name, separator))
      targets.push_back(std::move(*target));
  }
  seam::sys.closedir(stream);
  return targets;
}
}  // namespace

std::vector<std::string> TemporaryTargets(const std::string& dir) {
  return TargetsInListing(dir, '.');
}

std::vector<std::string> NamesInDoubt(const std::string& dir) {
  return TargetsInListing(dir, kDoubtMark);
}

std::vector<std::string> NamesBeingReplaced(const std::string& dir) {
  return TargetsInListing(dir, 0);
}

void DoubtBackup(BackupDoubt& doubt, const std::string& backup, bool flush) {
  const std::string dir = DirectoryOf(backup);
  std::string name(kTemporaryPrefix);
  name += std::to_string(Ids().process);
  name += kDoubtMark;
  name += NameOf(backup);
  // A name too long for its mark is left without one, as before marks were made: never a mark
  // cut short, which would name another backup.
  if (name.size() > kNameMax) return;
  const std::string path = JoinPosixPath(dir, name);
  RequireLockFor(path);
  const AtPath at = At(path);
  const int fd =
      seam::sys.openat(at.dir, at.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) StopOnSystemError(errno, ErrorSite::kCreateFile, "create", path);
  seam::sys.close(fd);
  doubt.path = path;
  if (flush) SyncDirectory(dir);
}

void ClearBackupDoubt(BackupDoubt& doubt, bool flush) {
  if (doubt.path.empty()) return;
  RemoveName(doubt.path);
  if (flush) SyncDirectory(DirectoryOf(doubt.path));
  doubt.path.clear();
}

bool PathTooLong(const std::string& path) {
  if (path.size() >= PATH_MAX) return true;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end - start > NAME_MAX) return true;
    start = end + 1;
  }
  return false;
}

std::string TemporaryPathFor(const std::string& target, const std::string& folder) {
  std::string name(kTemporaryPrefix);
  name += std::to_string(Ids().process);
  name += '.';
  const std::string finalName = NameOf(target);
  name += finalName.substr(0, kNameMax > name.size() ? kNameMax - name.size() : 0);
  return JoinPosixPath(folder.empty() ? DirectoryOf(target) : folder, name);
}

std::string PlaceholderPathIn(const std::string& dir, int number) {
  std::string name(kTemporaryPrefix);
  name += std::to_string(Ids().process);
  name += kPlaceholderMark;
  name += std::to_string(number);
  name += kPlaceholderMark;
  name.resize(kNameMax, 'x');
  return JoinPosixPath(dir, name);
}

bool HoldsLock() {
  return lock.fd >= 0;
}

std::string WorkFolderIn(const std::string& dir) {
  return JoinPosixPath(dir, std::string(kWorkFolder));
}

bool MakeWorkFolder(const std::string& folder) {
  RequireLockFor(folder);
  const AtPath at = At(folder);
  if (seam::sys.mkdirat(at.dir, at.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) StopOnSystemError(errno, ErrorSite::kCreateFile, "create", folder);
  return false;
}

std::vector<std::string> PlainNamesIn(const std::string& dir) {
  std::vector<std::string> names;
  DIR* stream = seam::OpenListing(AT_FDCWD, dir.c_str());
  if (stream == nullptr) return names;
  while (dirent* entry = seam::sys.readdir(stream)) {
    if (entry->d_name[0] == '.' || entry->d_type == DT_DIR) continue;
    names.emplace_back(entry->d_name);
  }
  seam::sys.closedir(stream);
  return names;
}

void MakeKeptFolder(const std::string& folder) {
  RequireLockFor(folder);
  const AtPath at = At(folder);
  if (seam::sys.mkdirat(at.dir, at.c_str(), 0755) != 0 && errno != EEXIST)
    StopOnSystemError(errno, ErrorSite::kCreateFile, "create", folder);
}

void EmptyWorkFolder(const std::string& folder) {
  if (lock.fd < 0) return;
  DIR* stream = seam::OpenListing(AT_FDCWD, folder.c_str());
  if (stream == nullptr) return;
  const int dirFd = dirfd(stream);
  while (dirent* entry = seam::sys.readdir(stream)) {
    if (std::string_view(entry->d_name) == "." || std::string_view(entry->d_name) == "..") continue;
    seam::sys.unlinkat(dirFd, entry->d_name, 0);
  }
  seam::sys.closedir(stream);
}

void RemoveWorkFolder(const std::string& folder) {
  if (lock.fd < 0) return;
  EmptyWorkFolder(folder);
  const AtPath at = At(folder);
  seam::sys.unlinkat(at.dir, at.c_str(), AT_REMOVEDIR);
}

TemporaryFile::~TemporaryFile() {
  DiscardTemporary(*this);
}

namespace {

// A new file at `path` with the bits (and owner) of the file it stands for, `target`.
void CreateNewFile(TemporaryFile& temp, const std::string& path, const std::string& target,
                   mode_t mode, uid_t owner, gid_t group, bool staleOfOurs) {
  DiscardTemporary(temp);
  RequireLockFor(path);
  mode &= 07777;
  const AtPath at = At(path);
  int fd = seam::sys.openat(at.dir, at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0 && errno == EEXIST && staleOfOurs) {
    // Left by an earlier process of the same id: ours by name, and never open here.
    seam::sys.unlinkat(at.dir, at.c_str(), 0);
    fd = seam::sys.openat(at.dir, at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  }
  if (fd < 0) StopOnSystemError(errno, ErrorSite::kCreateFile, "create", path);
  temp.path = path;
  temp.file = BlockFile{};
  temp.file.fd = fd;
  temp.file.recordSize = 1;
  temp.file.path = path;
  // The bits are given whole, past the umask, since they are those of the file being replaced.
  if ((mode & ~ProcessUmask()) != mode)
    KeptAttribute(seam::sys.fchmod(fd, mode), "permissions", target, path);
  if (owner != Ids().user || group != Ids().group) {
    // Only a privileged run may give a file away; an ordinary one keeps its own ownership. A
    // change of owner clears the set-id bits, which are given again.
    if (KeptAttribute(seam::sys.fchown(fd, owner, group), "owner", target, path) &&
        (mode & (S_ISUID | S_ISGID)) != 0) {
      KeptAttribute(seam::sys.fchmod(fd, mode), "permissions", target, path);
    }
  }
}

}  // namespace

void CreateTemporary(TemporaryFile& temp, const std::string& target, mode_t mode, uid_t owner,
                     gid_t group, const std::string& folder) {
  CreateNewFile(temp, TemporaryPathFor(target, folder), target, mode, owner, group, true);
}

void CreateUnderOwnName(TemporaryFile& temp, const std::string& path, mode_t mode, uid_t owner,
                        gid_t group) {
  CreateNewFile(temp, path, path, mode, owner, group, false);
  NotePathAdded(path);
}

void KeepUnderOwnName(TemporaryFile& temp) {
  CloseFile(temp.file);
  temp.path.clear();
}

void StampCopy(BlockFile& file, const FileStamp& stamp) {
  SetFileTime(file, stamp);
  if (DosResult() != 0) StopOnSystemError(errno, ErrorSite::kSetFileTime, "set time", file.path);
}

namespace {
// fsync, and where that may leave the writes in the disk's cache, syncfs after it. -1 with errno
// set when either fails for a reason other than a file that has nothing to flush.
// Without a journal, ext4's fsync (Linux 6.1) writes a file's inode only when the kernel still
// counts the inode dirty, which early writeback may have ended: the new file's inode can stay off
// the disk while its rename reaches it, and e2fsck then clears the name. Its syncfs writes every
// inode, but after its own flush of the disk, so two of them put the inode there.
int Flush(int fd, const std::string& dir) {
  if (seam::sys.fsync(fd) != 0 && errno != EINVAL && errno != EROFS) return -1;
  if (!FlushNeedsFor(dir).wholeFileSystem) return 0;
  if (seam::sys.syncfs(fd) != 0) return -1;
  return seam::sys.syncfs(fd);
}
}  // namespace

void SyncFile(BlockFile& file) {
  if (Flush(file.fd, DirectoryOf(file.path)) != 0)
    StopOnSystemError(errno, ErrorSite::kSyncFile, "flush", file.path);
}

namespace {
// A directory flushed once is flushed again from the same descriptor for the rest of the run.
int FlushedDirectory(const std::string& dir) {
  auto open = remembered.flushedDirectories.find(dir);
  if (open == remembered.flushedDirectories.end()) {
    const int fd = seam::sys.openat(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) StopOnSystemError(errno, ErrorSite::kSyncFile, "flush", dir);
    open = remembered.flushedDirectories.emplace(dir, fd).first;
  }
  return open->second;
}
}  // namespace

void SyncDirectory(const std::string& dir) {
  if (Flush(FlushedDirectory(dir), dir) != 0)
    StopOnSystemError(errno, ErrorSite::kSyncFile, "flush", dir);
}

void SyncFileSystem(const std::string& dir) {
  // Without a journal, ext4's syncfs asks the disk to flush before it writes the blocks of the
  // directories and inodes, which stay in the disk's cache until the next flush: a second syncfs
  // is that flush.
  const int passes = FlushNeedsFor(dir).wholeFileSystem ? 2 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    if (seam::sys.syncfs(FlushedDirectory(dir)) != 0)
      StopOnSystemError(errno, ErrorSite::kSyncFile, "flush", dir);
  }
}

HeldFile::HeldFile(const std::string& path) {
  const AtPath at = At(path);
  fd = seam::sys.openat(at.dir, at.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
}

HeldFile::~HeldFile() {
  if (fd >= 0) seam::sys.close(fd);
}

namespace {
// The renamed file's entry and its directory on the disk, the file closed.
void FlushPlacedTemporary(TemporaryFile& temp, const std::string& target) {
  SyncFile(temp.file);
  CloseFile(temp.file);
  SyncDirectory(DirectoryOf(target));
}
}  // namespace

void ReplaceWithTemporary(TemporaryFile& temp, const std::string& target, bool durable) {
  std::optional<HeldFile> replaced, copy;
  if (durable) {
    replaced.emplace(target);
    // A second descriptor flushes the copy's entry once it has its name, so that the copy's own
    // close, where a network file system tells a delayed write error, comes before the rename.
    copy.emplace(temp.path);
    if (copy->fd < 0) StopOnSystemError(errno, ErrorSite::kSyncFile, "flush", temp.path);
  }
  CloseFile(temp.file);
  // Where a rename over a name may reach the disk as two files of that name, or as none, the name
  // is removed first, under a mark that stands until its copy has it: a power cut then leaves the
  // name holding the old bytes, or missing with the temporary or the mark beside it, so that the
  // next run puts the original back from backup/; or holding the new bytes. The mark stands beside
  // the temporary (in a working folder, where the run makes its temporaries in one, so that the
  // target's folder gains no name) and is on the disk before the removal: where both are in one
  // folder they are flushed together, a removal on the disk without its mark still having the
  // temporary, whole, beside it. A name too long for a mark is renamed over, as elsewhere.
  BackupDoubt doubt;
  const std::string targetDir = DirectoryOf(target);
  if (durable && replaced->fd >= 0 && FlushNeedsFor(targetDir).removeBeforeReplace) {
    const std::string markDir = DirectoryOf(temp.path);
    DoubtBackup(doubt, JoinPosixPath(markDir, NameOf(target)), markDir != targetDir);
    if (!doubt.path.empty()) {
      RemoveName(target);
      SyncDirectory(targetDir);
    }
  }
  const AtPath from = At(temp.path), to = At(target);
  if (seam::sys.renameat2(from.dir, from.c_str(), to.dir, to.c_str(), 0) != 0) {
    StopOnTwoNames(errno, ErrorSite::kRenameFile, "rename", temp.path, target);
  }
  temp.path.clear();
  NotePathAdded(target);
  if (durable) {
    if (Flush(copy->fd, DirectoryOf(target)) != 0)
      StopOnSystemError(errno, ErrorSite::kSyncFile, "flush", target);
    SyncDirectory(DirectoryOf(target));
  }
  // A mark left on the disk only asks the next run to look: the name holds its new bytes.
  ClearBackupDoubt(doubt, false);
}

NameChange PlaceTemporaryAsNew(TemporaryFile& temp, const std::string& target, bool durable) {
  if (!durable) CloseFile(temp.file);
  bool placed = false;
  if (!RenameNoReplace(temp.path, target, placed)) {
    // Without the atomic rename, a second name and the removal of the first do the same.
    const AtPath from = At(temp.path), to = At(target);
    if (seam::sys.linkat(from.dir, from.c_str(), to.dir, to.c_str(), 0) == 0) {
      placed = true;
    } else if (errno != EEXIST) {
      StopOnTwoNames(errno, ErrorSite::kLinkFile, "link", temp.path, target);
    }
    QuietRemove(temp.path);
  }
  if (!placed) QuietRemove(temp.path);
  temp.path.clear();
  if (placed) NotePathAdded(target);
  if (durable && placed) FlushPlacedTemporary(temp, target);
  CloseFile(temp.file);
  return placed ? NameChange::kDone : NameChange::kNameTaken;
}

void DiscardTemporary(TemporaryFile& temp) {
  if (temp.file.fd >= 0) {
    seam::sys.close(temp.file.fd);
    temp.file.fd = -1;
  }
  QuietRemove(temp.path);
  temp.path.clear();
}

NameChange LinkName(const std::string& existing, const std::string& newName) {
  if (TemporaryOwner(NameOf(newName)) >= 0) RequireLockFor(newName);
  const AtPath from = At(existing), to = At(newName);
  if (seam::sys.linkat(from.dir, from.c_str(), to.dir, to.c_str(), 0) == 0) {
    NotePathAdded(newName);
    return NameChange::kDone;
  }
  switch (errno) {
    case EEXIST:
      return NameChange::kNameTaken;
    case EXDEV:
    case EPERM:  // a file system without hard links, or a link the kernel refuses to protect
    case EMLINK:
    case ENOTSUP:
      return NameChange::kImpossible;
    default:
      StopOnTwoNames(errno, ErrorSite::kLinkFile, "link", existing, newName);
  }
}

NameChange RenameName(const std::string& from, const std::string& to) {
  const AtPath a = At(from), b = At(to);
  if (seam::sys.renameat2(a.dir, a.c_str(), b.dir, b.c_str(), 0) != 0) {
    if (errno == EXDEV) return NameChange::kImpossible;
    StopOnTwoNames(errno, ErrorSite::kRenameFile, "rename", from, to);
  }
  NotePathRemoved(from);
  NotePathAdded(to);
  return NameChange::kDone;
}

void RemoveName(const std::string& path) {
  const AtPath at = At(path);
  if (seam::sys.unlinkat(at.dir, at.c_str(), 0) != 0)
    StopOnSystemError(errno, ErrorSite::kEraseFile, "erase", path);
  NotePathRemoved(path);
}

FlushNeeds FlushNeedsFor(const std::string& dir) {
  auto known = remembered.flushNeedsByDirectory.find(dir);
  if (known != remembered.flushNeedsByDirectory.end()) return known->second;
  FileSystemFacts facts;
  const FlushNeeds needs = LookAtFileSystem(dir, facts) ? FlushNeedsOf(facts) : FlushNeeds{};
  remembered.flushNeedsByDirectory.emplace(dir, needs);
  return needs;
}

void ForgetSafeFileFacts() {
  for (const auto& [dir, fd] : remembered.flushedDirectories) seam::sys.close(fd);
  // The ids are asked again too: a process made by fork has its own id, and may have changed
  // users.
  remembered = SafeFileFacts{};
}
