// Files, directories and searches as DOS offered them, over POSIX.
// Paths: "\" and "/" both separate components; each component is matched without regard to case
// (a to z only), the exact spelling first, otherwise the first case-folded match in byte order; a
// new file takes its name as spelled. Paths are used whole, never cut.
// Failures of the unguarded operations are run-time error stops (process.h); searches never stop
// the run: they leave their result in DosResult.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;

// The POSIX path that a DOS path names now: every existing component in its own spelling, a
// missing last component as spelled. Used by the platform and by the safe transfer services. A
// path holding a NUL, which the system would read only up to the NUL, is a run-time error stop;
// a search never finds such a name.
std::string ResolvePath(std::string_view dosPath);
// A name in a POSIX directory ("" is the current directory), with one "/" between them.
std::string JoinPosixPath(const std::string& dir, const std::string& name);

// The outcome of the last search: 0 found, 18 no more entries, 3 path not found.
int DosResult();

struct SearchEntry {
  std::string name;  // the name as it stands in the directory, whole
  uint8_t attr = 0;
  uint32_t time = 0;  // packed DOS date and time
  uint64_t size = 0;
};
struct SearchRec {
  SearchEntry entry;
  // The matches, taken as a snapshot sorted by name when the search starts, so that files erased
  // or created while it runs are neither skipped nor repeated.
  std::vector<SearchEntry> matches;
  size_t next = 0;
};
// attr: kAttrArchive (32) finds ordinary (regular) files; adding kAttrDirectory (16) also finds
// directories. Hidden (a leading ".") and system entries are found only when asked for. As on DOS,
// ordinary files are found whatever the mask, so 16 alone finds a directory or a file of the name;
// FIFOs, devices and sockets are never found. Wildcards ("*", "?") count in the last component
// only, and a pattern without them looks up one name in constant time.
void SearchFirst(std::string_view pattern, uint8_t attr, SearchRec& rec);
void SearchNext(SearchRec& rec);

// A modification time: the packed DOS stamp that the program compares, and the exact time that a
// copy carries over.
struct FileStamp {
  uint32_t dos = 0;
  timespec exact{};
  bool exactKnown = false;  // false: only the packed stamp is known (a file stamped at the epoch
                            // still has an exact time of zero)
};
uint32_t PackDosTime(time_t when);      // local time, year held to 1980..2107
time_t UnpackDosTime(uint32_t packed);  // the local time that a packed stamp names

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

// Text files: a line ends at CR, CR LF or LF; Ctrl-Z ends the text; a line keeps its first 255
// characters and the rest is skipped.
struct TextFile {
  int fd = -1;
  std::string path;
  std::string buffer;
  size_t position = 0;
  bool ended = false;  // end of file or Ctrl-Z met
};
void OpenText(TextFile& file, std::string_view name);
bool EndOfText(TextFile& file);
std::string ReadLine(TextFile& file);
void CloseText(TextFile& file);

// Case-folded directory indexes are built once per operation: a patch-set operation forgets them
// at its start, and the platform's own changes keep them current meanwhile.
void ForgetDirectoryIndexes();
// Services that create, rename or remove names themselves (the safe transfers) tell the indexes.
// posixDir is the directory part of a path that ResolvePath gave ("" for the current directory);
// the path forms split a whole POSIX path at its last "/".
void NoteNameAdded(const std::string& posixDir, const std::string& name);
void NoteNameRemoved(const std::string& posixDir, const std::string& name);
void NotePathAdded(const std::string& posixPath);
void NotePathRemoved(const std::string& posixPath);

// The DOS error number for an errno value (ENOENT gives 3 when `parentMissing`).
int DosErrorFromErrno(int err, bool parentMissing = false);
