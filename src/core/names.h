// Small text operations on patch names.
#pragma once

#include <string>
#include <string_view>

// Only a to z change.
std::string UpperCaseName(std::string_view name);
char UpperCaseChar(char c);
// The part after the last "\" or "/" (a final separator is not taken as one).
std::string FileNamePart(std::string_view name);
// The text before the last ".", the name unchanged when it has none.
std::string NameBeforeDot(std::string_view name);
