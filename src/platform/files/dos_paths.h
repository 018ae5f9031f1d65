// How DOS paths become POSIX paths, and the POSIX path helpers of the file services.
// Paths: "\" and "/" both separate components; each component is matched without regard to case
// (a to z only), the exact spelling first, otherwise the first case-folded match in byte order; a
// new file takes its name as spelled. Paths are used whole, never cut.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/process.h"

// The POSIX path that a DOS path names now: every existing component in its own spelling, a
// missing last component as spelled. Used by the platform and by the safe transfer services. A
// path holding a NUL, which the system would read only up to the NUL, is a run-time error stop;
// a search never finds such a name.
std::string ResolvePath(std::string_view dosPath);
// A name in a POSIX directory ("" is the current directory), with one "/" between them.
std::string JoinPosixPath(const std::string& dir, const std::string& name);
// The directory part of a POSIX path ("." when it has none) and its last component.
std::string DirectoryOf(const std::string& path);
std::string NameOf(const std::string& path);

// Every name in `posixDir` that is `name` in some spelling (a to z folded), whatever kind of file
// it names, in byte order; none when the directory cannot be listed. The names of one patch in two
// spellings are two files on this system, where DOS had one.
std::vector<std::string> NamesInAnyCase(const std::string& posixDir, const std::string& name);
// How many names NamesInAnyCase would give, without copying them.
size_t CountNamesInAnyCase(const std::string& posixDir, const std::string& name);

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

// The rest is shared inside the file services only: the small helpers that the search, the file
// operations and the safe transfers all need.

// Upper-casing on DOS changed a to z only, so only those letters fold.
char FoldChar(char c);
std::string FoldName(std::string_view name);

// A POSIX path split at its last "/": "" is the current directory, "/" the root.
struct PosixParts {
  std::string dir;
  std::string name;
};
PosixParts SplitPosixPath(const std::string& path);
// A DOS path with its separators made POSIX and nothing looked up.
std::string SpelledPosixPath(std::string_view dosPath);
// The name to hand to the system for a directory part ("" means ".").
const char* DirectoryForSystem(const std::string& dir);

// The actual name in `dir` that `name` means: the exact spelling when it exists (one lstat),
// otherwise the first name in byte order of those that fold to the same text. nullopt when
// neither exists.
std::optional<std::string> FindNameInDirectory(const std::string& dir, const std::string& name);
// The second half of that look-up alone, for a caller whose own stat already missed the exact
// spelling.
std::optional<std::string> FindFoldedName(const std::string& dir, const std::string& name);

// A path as the *at() calls take it: the descriptor of its directory, opened once per operation
// (forgotten with the indexes), and its last component; the whole path from the current directory
// when the directory cannot be opened. The system then walks no path again for each call.
struct AtPath {
  int dir = AT_FDCWD;
  std::string name;
  const char* c_str() const { return name.c_str(); }
};
AtPath At(const std::string& posixPath);

// The operation under way, counted from 0 up: ForgetDirectoryIndexes starts the next one. What
// another service learns once per operation (the search's user ids) it keeps with this number.
unsigned long CurrentOperation();

// What a look in this operation saw under a name, kept until the operation ends (with the indexes)
// or a service of the platform changes the name, so that the search, the rights and the copy ask
// the system once. The object about to be replaced or linked is never judged by it.
struct KnownFile {
  bool symbolicLink = false;
  dev_t nameDevice = 0;  // of the name itself
  ino_t nameInode = 0;
  // Of what the name leads to (the link's target for a link).
  mode_t mode = 0;  // type and permission bits
  uid_t owner = 0;
  gid_t group = 0;
  dev_t device = 0;
  uint64_t size = 0;
  timespec modified{};
  uint64_t links = 0;  // how many names the file has
};
// lstat of the name, and stat through a symbolic link: 0 and `info` as stat gives it (of the
// target), or the errno that stat would give. What it finds is remembered.
// `danglingLink`: set for a link that leads nowhere, with `info` then the link's own lstat.
int LookUpName(const std::string& posixPath, struct stat& info, bool* danglingLink = nullptr);
// The same answered from what this operation saw already, when it saw the name.
int LookUpKnownName(const std::string& posixPath, struct stat& info);
const KnownFile* RememberedFile(const std::string& posixPath);
// What a listing's stat of a name that is no link showed (stat and lstat then agree).
void RememberFile(const std::string& posixPath, const struct stat& info);
// A name that a listing said is a regular file of its own, from the entry's type alone (d_type,
// which most local file systems fill and some leave DT_UNKNOWN): no look was made, so nothing
// else is known of it. Forgotten as the facts above are.
void RememberListedFile(const std::string& posixPath);
bool ListedAsFile(const std::string& posixPath);
// A remembered file as stat would give it.
struct stat StatOf(const KnownFile& known);
// True when the directory of `posixPath` was listed in this operation and holds no name spelled
// so: no look is needed to know it is free.
bool KnownAbsent(const std::string& posixPath);
// The name as it stands in `dir` whose index is built: the exact spelling, else the first that
// folds to the same text; "" when there is none. nullopt when the directory has no index yet.
std::optional<std::string> IndexedName(const std::string& dir, const std::string& name);

// Whether the directory that should hold `posixPath` is missing or is no directory, so that a
// missing file can be told from a missing path (DOS errors 2 and 3).
bool ParentMissing(const std::string& posixPath);

// A failed system call on `posixPath` as a run-time error stop with its DOS number.
[[noreturn]] void StopOnSystemError(int err, ErrorSite site, std::string_view operation,
                                    const std::string& posixPath);

// A directory listing that could not be read whole, for a reason other than a missing directory:
// the search that met it says "no files", and StopIfListingFailed makes it a stop. Cleared by
// each SearchFirst.
void NoteListingError(int err, const std::string& dir);
void ForgetListingError();
// The error noted since (and forgotten by the taking); false when there is none.
bool TakeListingError(int& err, std::string& dir);
