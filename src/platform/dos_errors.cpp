#include "platform/dos_errors.h"

#include <cerrno>

namespace {

struct ErrnoMapping {
  int err;
  int dos;
};

// A read-only file system is the write-protected disk; a disk or quota full, or a file past the
// size limit, is the short block write; a failing device or a missing medium is the drive that is
// not ready.
constexpr ErrnoMapping kErrnoToDos[] = {
    {ENOENT, kDosFileNotFound},       {ENOTDIR, kDosPathNotFound},
    {ENAMETOOLONG, kDosPathNotFound}, {ELOOP, kDosPathNotFound},
    {EMFILE, kDosTooManyOpenFiles},   {ENFILE, kDosTooManyOpenFiles},
    {EROFS, kDosDiskWriteProtected},  {ENOSPC, kDosDiskWriteError},
    {EDQUOT, kDosDiskWriteError},     {EFBIG, kDosDiskWriteError},
    {EIO, kDosDriveNotReady},         {ENXIO, kDosDriveNotReady},
    {ENODEV, kDosDriveNotReady},      {ENOMEDIUM, kDosDriveNotReady},
};

}  // namespace

int DosErrorFromErrno(int err, bool parentMissing) {
  if (err == ENOENT && parentMissing) return kDosPathNotFound;
  for (const ErrnoMapping& mapping : kErrnoToDos) {
    if (mapping.err == err) return mapping.dos;
  }
  return kDosAccessDenied;
}
