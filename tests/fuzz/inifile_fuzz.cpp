// The Inifile reader over files made from arbitrary bytes, read back in short reads of arbitrary
// size: the text line reader, the field splitter on every line, and menu discovery over the
// Inifiles of the first keys, each against a small model of its own.
//   Lines: the text ends at the first Ctrl-Z; a line ends at CR, CR LF or LF and keeps its first
//   `limit` bytes.
//   Fields: the pieces between runs of "*", empty pieces left out.
//   Discovery: the keys from "0" while an Inifile exists, whatever the case of its name; each
//   menu's title is the first line that begins with "#" ("#" when there is none), cut to 255
//   (checked exactly for a file that cannot be UTF-8, and for length and "#" otherwise).
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/inifile.h"
#include "core/places.h"
#include "fuzz_support.h"
#include "platform/files/dos_files.h"
#include "platform/files/dos_paths.h"
#include "platform/files/system_calls.h"

namespace {

std::vector<std::string> ModelLines(const std::string& bytes, size_t limit) {
  const std::string text = bytes.substr(0, bytes.find('\x1a'));
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    std::string line;
    while (i < text.size() && text[i] != '\r' && text[i] != '\n') {
      if (line.size() < limit) line += text[i];
      ++i;
    }
    if (i < text.size() && text[i] == '\r') {
      ++i;
      if (i < text.size() && text[i] == '\n') ++i;
    } else if (i < text.size()) {
      ++i;
    }
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> ModelFields(const std::string& line) {
  std::vector<std::string> fields;
  std::string piece;
  for (char c : line + "*") {
    if (c != '*') {
      piece += c;
    } else if (!piece.empty()) {
      fields.push_back(piece);
      piece.clear();
    }
  }
  return fields;
}

// Bytes that never occur in UTF-8.
bool CannotBeUtf8(const std::string& bytes) {
  for (unsigned char c : bytes.substr(0, bytes.find('\x1a'))) {
    if (c == 0xC0 || c == 0xC1 || c >= 0xF5) return true;
  }
  return false;
}

bool AllAscii(const std::string& bytes) {
  for (unsigned char c : bytes.substr(0, bytes.find('\x1a'))) {
    if (c >= 0x80) return false;
  }
  return true;
}

size_t readLimit = 1;
ssize_t ShortRead(int fd, void* buffer, size_t count) {
  return read(fd, buffer, count < readLimit ? count : readLimit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  readLimit = input.ConsumeIntegralInRange<size_t>(1, 64);
  const size_t limit = input.ConsumeIntegralInRange<size_t>(0, 300);
  const std::string collection = ScratchDirectory() + "/timbrex";
  const std::string tonedex = collection + "/tonedex";
  std::filesystem::remove_all(tonedex);
  std::filesystem::create_directories(tonedex);
  SetDirectories(collection, ScratchDirectory() + "/wavehome");

  // Up to five Inifiles, for the first five keys, each there or not.
  struct Inifile {
    bool present;
    std::string path, bytes;
  };
  std::vector<Inifile> files;
  const int count = input.ConsumeIntegralInRange(1, 5);
  for (int i = 0; i < count; ++i) {
    Inifile file;
    file.present = input.ConsumeIntegralInRange(0, 5) != 0;
    const char* spellings[] = {"pats.ini", "PATS.INI", "Pats.Ini"};
    std::string key(1, MenuKeys[static_cast<size_t>(i)]);
    if (input.ConsumeBool()) key[0] = static_cast<char>(std::tolower(key[0]));
    file.path = tonedex + "/" + key + spellings[input.ConsumeIntegralInRange(0, 2)];
    file.bytes = input.ConsumeRandomLengthString(1500);
    if (file.present) std::ofstream(file.path, std::ios::binary) << file.bytes;
    files.push_back(file);
  }
  ForgetDirectoryIndexes();

  seam::SystemCallsRestorer restore;
  seam::sys.read = ShortRead;
  for (const Inifile& file : files) {
    if (!file.present) continue;
    TextFile text;
    OpenText(text, file.path);
    std::vector<std::string> lines;
    while (!EndOfText(text)) lines.push_back(ReadLine(text, limit));
    CloseText(text);
    Check(lines == ModelLines(file.bytes, limit));
    for (const std::string& line : ModelLines(file.bytes, kShortStringLimit)) {
      const std::vector<std::string> fields = ModelFields(line);
      for (int n = -1; n <= static_cast<int>(fields.size()) + 1; ++n) {
        std::string field = "unset";
        const bool found = ExtractField(line, static_cast<int16_t>(n), field);
        const bool there = n >= 0 && n < static_cast<int>(fields.size());
        Check(found == there);
        Check(field == (there ? fields[static_cast<size_t>(n)] : ""));
      }
    }
  }

  DiscoverMenus();
  int menus = 0;
  while (menus < count && files[static_cast<size_t>(menus)].present) ++menus;
  Check(MenuCount() == menus);
  for (int i = 0; i < menus; ++i) {
    const std::string& bytes = files[static_cast<size_t>(i)].bytes;
    std::string title = "#";
    std::vector<std::string> lines = ModelLines(bytes, 4 * kShortStringLimit);
    // A byte-order mark before the first line is no text of it, in either character set.
    if (!lines.empty() && lines[0].starts_with("\xEF\xBB\xBF")) lines[0].erase(0, 3);
    for (const std::string& line : lines) {
      if (!line.empty() && line[0] == '#') {
        title = line.substr(0, kShortStringLimit);
        break;
      }
    }
    const std::string& shown = MenuTable(i + 1);
    if (AllAscii(bytes) || CannotBeUtf8(bytes)) {
      Check(shown == title);
    } else {
      Check(!shown.empty() && shown[0] == '#' && shown.size() <= kShortStringLimit);
    }
  }
  return 0;
}
