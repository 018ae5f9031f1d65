// Menu definition files (Inifiles): the field splitter, the key alphabet and menu discovery.
#include "core/inifile.h"

#include <array>

#include "core/places.h"
#include "platform/files/dos_files.h"
#include "platform/files/dos_search.h"
#include "platform/text/cp437.h"

namespace {

// The discovered menus. Slot 0 is unused so that slot i is MenuTable(i), as the menus count them.
struct InifileState {
  std::array<std::string, kMaxMenus + 1> menuTable{};
  int menuCount = 0;
};
InifileState state;
const std::string kNoSlot;

// An Inifile without any "#" line still takes its slot, so that every later menu stays tied to
// its own key. It holds a bare "#": a menu with an empty name and no choices, which the main
// menu shows as an empty row and whose submenu offers only Exit.
constexpr const char* kUntitledMenu = "#";

// A title of 255 characters in UTF-8 takes up to four bytes a character.
constexpr size_t kUtf8LineBytes = 4 * kShortStringLimit;

}  // namespace

// Inifiles written on DOS are code page 437, those written on Linux mostly UTF-8. The choice is
// made for the whole file, never per line or field: code page 437 text can be valid UTF-8 by
// chance ("\xCD\xBB" is a double frame line and corner), and the longer the text, the smaller that
// chance. A file is UTF-8 when its text, up to a Ctrl-Z, is valid UTF-8 throughout and holds at
// least one character above ASCII; every other file is code page 437.
bool InifileIsUtf8(const std::string& path) {
  BlockFile file;
  OpenFile(file, path, 1, FileAccess::kReadOnly);
  Utf8Check check;
  char piece[4096];
  for (int n; check.valid && (n = ReadBlock(file, piece, sizeof piece)) > 0;) {
    const std::string_view read(piece, static_cast<size_t>(n));
    const size_t ctrlZ = read.find('\x1a');
    Utf8CheckFeed(check, read.substr(0, ctrlZ));
    if (ctrlZ != std::string_view::npos) break;
  }
  CloseFile(file);
  return Utf8CheckSaysUtf8(check);
}

int MenuKeyNumber(char c) {
  const size_t position = MenuKeys.find(c);
  return position == std::string_view::npos ? 0 : static_cast<int>(position) + 1;
}

// One pass, counting the runs of "*" passed. The in-run flag starts set, which is what skips a
// leading run; a trailing run ends the field before it and starts none.
bool ExtractField(std::string_view line, int16_t n, std::string& field) {
  int count = 0;
  bool inRun = true;
  size_t start = 0;  // 1-based positions; 0 is "not found yet"
  size_t end = 0;
  for (size_t j = 1; j <= line.size(); ++j) {
    const char c = line[j - 1];
    if (c == '*' && !inRun) {
      ++count;
      inRun = true;
      if (start != 0 && end == 0) end = j;
    }
    if (c != '*') inRun = false;
    if (count == n && start == 0 && !inRun) start = j;
  }
  if (start == 0) {
    field.clear();
    return false;
  }
  if (end == 0) end = line.size() + 1;
  field.assign(line.substr(start - 1, end - start));
  return true;
}

std::string ReadInifileLine(TextFile& file, int number, size_t limit) {
  std::string line = ReadLine(file, limit);
  if (number == 1 && line.starts_with(kByteOrderMark)) line.erase(0, kByteOrderMark.size());
  return line;
}

const std::string& MenuTable(int slot) {
  if (slot < 1 || slot > state.menuCount) return kNoSlot;
  return state.menuTable[slot];
}

int MenuCount() {
  return state.menuCount;
}

void ResetInifileState() {
  state = {};
}

std::string MenuTitleOf(const std::string& path) {
  // A single blank first, so that the buffer does not begin with "#" before anything is read.
  std::string line = " ";
  // The encoding is the whole file's, judged in the same pass that finds the title: every run
  // reads every menu's title, and opening each Inifile a second time for its encoding cost as
  // much as the rest of a run that had nothing to do.
  Utf8Check check;
  TextFile file;
  file.seen = [&check](std::string_view text) { Utf8CheckFeed(check, text); };
  OpenText(file, path);
  for (int number = 1; !EndOfText(file) && (line.empty() || line[0] != '#'); ++number) {
    line = ReadInifileLine(file, number, kUtf8LineBytes);
  }
  const bool titled = !line.empty() && line[0] == '#';
  // Text that is not UTF-8 somewhere is code page 437 whatever follows.
  if (titled) ReadRestOfText(file, [&check] { return !check.valid; });
  CloseText(file);
  if (!titled) return std::string(kUntitledMenu);
  // The menus show code page 437, one byte a character, so every length counts characters.
  if (Utf8CheckSaysUtf8(check)) return Utf8ToCp437(line, kShortStringLimit);
  return line.substr(0, kShortStringLimit);
}

void ReadTitleLine(const std::string& path) {
  if (state.menuCount >= kMaxMenus) return;
  const std::string title = MenuTitleOf(path);
  state.menuTable[++state.menuCount] = title;
}

// Menus are found as an unbroken run of keys from "0": the first key without an Inifile ends the
// discovery, so every slot i is read from the Inifile of key i.
void DiscoverMenus() {
  ResetInifileState();
  for (char key : MenuKeys) {
    const std::string path = InifilePath(key);
    SearchRec rec;
    SearchFirst(path, kAttrArchive, rec);
    StopIfListingFailed();
    if (DosResult() != kDosFound) break;
    ReadTitleLine(path);
  }
}
