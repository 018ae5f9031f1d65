// Small text operations on patch names.
#pragma once

#include <string>
#include <string_view>

// Only a to z change.
std::string UpperCaseName(std::string_view name);
char UpperCaseChar(char c);
// What follows the last "\" or "/" (a final separator is not taken as one).
std::string FileNamePart(std::string_view name);
// The text before the last ".", the name unchanged when it has none.
std::string NameBeforeDot(std::string_view name);

// Names read from an Inifile must not reach outside their directories, nor name other patches
// through the search's wildcards. An installed patch name is a plain file name: no "\" or "/",
// no drive ("C:"), not "." or "..", no "?" or "*".
bool IsPlainPatchName(std::string_view name);
// A collection name may name a file in a subdirectory (GAMES\PIANO) but must stay inside: not
// absolute, no drive, no ".." component ("PIANO..V2" is an ordinary name), no "?" or "*".
bool IsNameInsideCollection(std::string_view name);
// "X:" at the start, X a letter.
bool HasDrivePrefix(std::string_view name);
