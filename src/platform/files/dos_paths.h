// Shared inside the file services only: how DOS paths become POSIX paths, and the small helpers
// that the search and the file operations both need.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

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

void SetDosResult(int result);
