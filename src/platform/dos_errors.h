// The DOS error numbers the program stops with (its exit status then) and the searches leave, and
// the one mapping of a POSIX errno to them. The numbers are the old run-time library's: a batch
// file that tested ERRORLEVEL for them keeps working.
#pragma once

constexpr int kDosFileNotFound = 2;
constexpr int kDosPathNotFound = 3;
constexpr int kDosTooManyOpenFiles = 4;
// Access denied covers every refusal DOS had no better number for.
constexpr int kDosAccessDenied = 5;
constexpr int kDosNoMoreFiles = 18;      // no (more) entries match, in a directory that exists
constexpr int kDosDiskReadError = 100;   // also a file that changed while it was copied
constexpr int kDosDiskWriteError = 101;  // the disk full of a short block write
constexpr int kDosDiskWriteProtected = 150;
constexpr int kDosDriveNotReady = 152;
constexpr int kDosHeapOverflow = 203;

// The DOS error number for an errno value (ENOENT gives path not found when `parentMissing`).
int DosErrorFromErrno(int err, bool parentMissing = false);
