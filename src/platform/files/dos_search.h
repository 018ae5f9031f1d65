// The directory search as DOS offered it: wildcards in the last component, attributes made from
// POSIX. A search never stops the run: it leaves kDosFound, kDosNoMoreFiles or kDosPathNotFound
// in DosResult.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/dos_files.h"

constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;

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
// The same for a caller that needs of each ordinary file only its name and that it is a regular
// file of its own (a restore moves a backup by its name): where the directory's listing says so
// (d_type), the file is not looked at, and its entry holds its name and attributes kArchive and
// kHidden alone (no size, stamp or read-only bit). Where the listing does not tell (DT_UNKNOWN,
// which some file systems give for every entry) or names a symbolic link, it is looked at as
// SearchFirst does. A name without wildcards that such a listing met is answered the same way.
void SearchKindFirst(std::string_view pattern, uint8_t attr, SearchRec& rec);
// For the operations that walk a whole directory (every collection patch, every backup, the menus
// at start): when the last search's listing of a directory failed for any reason but the
// directory being missing (an I/O error, no right to read it), the search said "no files", and
// the walk would do nothing and end normally. That is a run-time error stop instead, with the
// directory and the system's reason.
void StopIfListingFailed();
// A look of the last search that failed for another reason than the name being absent (ENOENT, or
// ENOTDIR for a file where a folder should be): an I/O error, a folder that may not be searched
// (EACCES), a loop of links, a name too long. The search answered "path not found", as DOS would
// have; a caller that must not take that for absence asks here. False when the last search met
// none; cleared by each SearchFirst and by the taking.
bool TakeLookError(int& err, std::string& path);
