// Small text operations on patch names.
#include "core/names.h"

namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// DOS names never held "?" or "*". Here a file may: the search would take such a name as a pattern
// and find some other patch, and the backup search some other patch's backup, so the installed
// patch would be overwritten with no backup of its own.
bool HasWildcard(std::string_view name) {
  return name.find_first_of("?*") != std::string_view::npos;
}

}  // namespace

char UpperCaseChar(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

std::string UpperCaseName(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = UpperCaseChar(c);
  return upper;
}

// A separator in the last place is not taken as one ('A\B\' gives 'B\'), as DOS names never end
// in one. "/" counts as well, since a name read on this platform may be spelled with either.
std::string FileNamePart(std::string_view name) {
  size_t start = name.size();
  while (start > 1 && !IsSeparator(name[start - 2])) --start;
  if (name.empty()) return "";
  return std::string(name.substr(start - 1));
}

// Names here may hold several dots ("piano.v2.pat"); the text before the first one would name
// another patch, so only the extension after the last dot goes.
std::string NameBeforeDot(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::string(name);
  return std::string(name.substr(0, dot));
}

bool IsPlainPatchName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || HasWildcard(name)) return false;
  for (char c : name) {
    if (IsSeparator(c)) return false;
  }
  return !HasDrivePrefix(name);
}

bool HasDrivePrefix(std::string_view name) {
  if (name.size() < 2 || name[1] != ':') return false;
  const char c = UpperCaseChar(name[0]);
  return c >= 'A' && c <= 'Z';
}

bool IsNameInsideCollection(std::string_view name) {
  if (name.empty() || IsSeparator(name[0]) || HasDrivePrefix(name) || HasWildcard(name)) {
    return false;
  }
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}
