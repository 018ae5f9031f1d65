// Menu definition files (Inifiles): the field splitter, the key alphabet and menu discovery.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files/dos_files.h"

// Key i (1 to 25) is the i-th character; menu i and choice i both carry key i.
inline constexpr std::string_view MenuKeys = "0123456789ABCDEFGHIJKLMNO";
constexpr int kMaxMenus = 25;

// Position (1 to 25) of a character in MenuKeys, 0 when absent. The comparison is exact, so
// callers upper-case first.
int MenuKeyNumber(char c);

// Field n (from 0) of a line whose fields are separated by runs of "*". A leading run is skipped
// and a trailing run separates nothing. False, with an empty field, when there is no field n.
bool ExtractField(std::string_view line, int16_t n, std::string& field);

// Line `number` (from 1) of an Inifile, read as every reader of Inifiles reads it. A UTF-8 editor
// may begin the file with a byte-order mark, which DOS never wrote: it is no text of the first
// line, whose title would otherwise not begin with "#".
std::string ReadInifileLine(TextFile& file, int number, size_t limit = kShortStringLimit);
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The title lines of the discovered menus, slot i (1 to MenuCount()) for the Inifile of key i.
const std::string& MenuTable(int slot);
int MenuCount();
void ResetInifileState();  // no menus

// Whether the Inifile at `path` is read as UTF-8 (else as code page 437): the whole file decides.
bool InifileIsUtf8(const std::string& path);

// The title line of the Inifile at `path` as the table holds it (see inifile.cpp for a file
// without one).
std::string MenuTitleOf(const std::string& path);
// Appends the title line of the Inifile at `path` to the table (see inifile.cpp for a file
// without one).
void ReadTitleLine(const std::string& path);
// Fills the table from the Inifiles of keys 0, 1, ... while they exist.
void DiscoverMenus();
