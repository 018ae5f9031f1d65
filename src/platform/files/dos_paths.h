// How DOS paths become POSIX paths, and the POSIX path helpers of the file services.
// Paths: "\" and "/" both separate components; each component is matched without regard to case
// (a to z only), the exact spelling first, otherwise the first case-folded match in byte order; a
// new file takes its name as spelled. Paths are used whole, never cut.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

// Whether the directory that should hold `posixPath` is missing or is no directory, so that a
// missing file can be told from a missing path (DOS errors 2 and 3).
bool ParentMissing(const std::string& posixPath);

// A failed system call on `posixPath` as a run-time error stop with its DOS number.
[[noreturn]] void StopOnSystemError(int err, ErrorSite site, std::string_view operation,
                                    const std::string& posixPath);
