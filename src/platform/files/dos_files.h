// Files and directories as DOS offered them, over POSIX: block files, text files, stamps, erase
// and make directory. Paths are DOS paths (dos_paths.h tells how they become POSIX paths).
// Failures of these operations are run-time error stops (process.h); the stamp calls and the
// searches (dos_search.h) never stop the run: they leave their result in DosResult.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos_errors.h"

// What the last search or stamp call left, as DOS numbered it: a search leaves one of the three
// below; a stamp call leaves 0 or the DOS error number of its failure.
// (kDosPathNotFound and kDosNoMoreFiles are in platform/dos_errors.h.)
constexpr int kDosFound = 0;  // the search found an entry
int DosResult();
// For the file services themselves (the search and the stamp calls).
void SetDosResult(int result);

// A modification time: the packed DOS stamp that the program compares, and the exact time that a
// copy carries over.
struct FileStamp {
  uint32_t dos = 0;
  timespec exact{};
  bool exactKnown = false;  // false: only the packed stamp is known (a file stamped at the epoch
                            // still has an exact time of zero)
};
// Every time before 1980 packs to the earliest stamp, every one after 2107 to the latest: two such
// stamps that compare equal say nothing about the two times.
constexpr uint32_t kEarliestDosTime = (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
constexpr uint32_t kLatestDosTime = (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) |
                                    (59u << 5) | 29u;  // 2107-12-31 23:59:58
uint32_t PackDosTime(time_t when);                     // local time, year held to 1980..2107
time_t UnpackDosTime(uint32_t packed);                 // the local time that a packed stamp names

enum class FileAccess { kReadOnly, kReadWrite };
struct BlockFile {
  int fd = -1;
  int recordSize = 1;
  std::string path;  // the POSIX path bound to the file
};
void OpenFile(BlockFile& file, std::string_view name, int recordSize, FileAccess access);
void CreateFile(BlockFile& file, std::string_view name, int recordSize);
// Returns the records read, 0 at the end.
int ReadBlock(BlockFile& file, void* buffer, int count);
// A write that stores fewer records than asked is run-time error 101.
void WriteBlock(BlockFile& file, const void* buffer, int count);
long FileRecords(BlockFile& file);
void CloseFile(BlockFile& file);
// A failure only sets DosResult; the time then reads as zero.
FileStamp GetFileTime(BlockFile& file);
// The exact time is set to the nanosecond; a stamp that holds only the packed time (exact zero)
// sets that.
void SetFileTime(BlockFile& file, const FileStamp& stamp);

void EraseFile(std::string_view name);
void MakeDirectory(std::string_view name);
// The same for a directory that a search has just found missing: one that another run made
// meanwhile counts as made (two first runs at once both find it missing).
void MakeMissingDirectory(std::string_view name);
// What stands under a POSIX name, in words ("a symbolic link to gone that leads nowhere", "a
// directory", "a FIFO", ...); "" when nothing does. The system's "File exists" alone sends the
// user looking for a file.
std::string WhatStandsAt(const std::string& path);

// Text files: a line ends at CR, CR LF or LF; Ctrl-Z ends the text; a line keeps its first 255
// bytes (or `limit`) and the rest is skipped.
struct TextFile {
  int fd = -1;
  std::string path;
  // One chunk at a time, made once and never cleared: only the `filled` bytes a read gave are used.
  std::unique_ptr<char[]> chunk;
  size_t filled = 0;
  size_t position = 0;
  bool ended = false;  // end of file or Ctrl-Z met
  // Given every chunk of the text (up to a Ctrl-Z) as it is read, when set: a caller that must
  // judge the whole text (its encoding) does so in the pass that reads its lines.
  std::function<void(std::string_view)> seen;
};
void OpenText(TextFile& file, std::string_view name);
bool EndOfText(TextFile& file);
constexpr size_t kShortStringLimit = 255;
std::string ReadLine(TextFile& file, size_t limit = kShortStringLimit);
// Reads on to the end of the text, each chunk given to `seen`, until `enough` says so.
void ReadRestOfText(TextFile& file, const std::function<bool()>& enough);
void CloseText(TextFile& file);
