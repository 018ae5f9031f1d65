// The DOS file services' tests share one fixture: a fresh temporary directory, the process's
// DOS state and directory indexes cleared, and helpers that write, read and search below it. The
// paths, search and file tests are three files after the three sources, under one suite name.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/dos_files.h"
#include "platform/files/dos_paths.h"
#include "platform/files/dos_search.h"
#include "platform/process.h"

// A text as a failing case shows it: control bytes as ^X, \r and \n, at most 60 bytes.
inline std::string Shown(const std::string& text) {
  std::string shown;
  for (unsigned char c : text.substr(0, 60)) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c < 32) {
      shown += "^" + std::string(1, static_cast<char>(c + 64));
    } else {
      shown += static_cast<char>(c);
    }
  }
  return text.size() > 60 ? shown + "... (" + std::to_string(text.size()) + " bytes)" : shown;
}

inline time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return mktime(&t);
}

inline uint32_t Packed(int year, int month, int day, int hour, int minute, int second) {
  return (static_cast<uint32_t>(year - 1980) << 25) | (static_cast<uint32_t>(month) << 21) |
         (static_cast<uint32_t>(day) << 16) | (static_cast<uint32_t>(hour) << 11) |
         (static_cast<uint32_t>(minute) << 5) | static_cast<uint32_t>(second / 2);
}

class DosFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/tlmenu-dos-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root = name;
    ResetProcessState();
    ForgetDirectoryIndexes();
  }
  void TearDown() override {
    ForgetDirectoryIndexes();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  std::string Posix(const std::string& relative) const { return root + "/" + relative; }
  // The DOS spelling of a path below the test directory, with backslashes.
  std::string Dos(std::string relative) const {
    std::replace(relative.begin(), relative.end(), '/', '\\');
    return root + "\\" + relative;
  }
  void Write(const std::string& relative, const std::string& content) const {
    std::filesystem::create_directories(std::filesystem::path(Posix(relative)).parent_path());
    std::ofstream(Posix(relative), std::ios::binary) << content;
  }
  void Directory(const std::string& relative) const {
    std::filesystem::create_directories(Posix(relative));
  }
  std::string Read(const std::string& relative) const {
    std::ifstream in(Posix(relative), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  std::vector<std::string> NamesIn(const std::string& relative) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Posix(relative))) {
      names.push_back(e.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  struct Listing {
    int first = -1;  // the result of SearchFirst
    std::vector<std::string> names;
    int last = -1;  // the result once the search has run out
  };
  static Listing Search(const std::string& pattern, uint8_t attr) {
    Listing listing;
    SearchRec rec;
    SearchFirst(pattern, attr, rec);
    listing.first = DosResult();
    while (DosResult() == 0) {
      listing.names.push_back(rec.entry.name);
      SearchNext(rec);
    }
    listing.last = DosResult();
    return listing;
  }

  std::vector<std::string> ReadAllLines(const std::string& dosName) const {
    TextFile text;
    OpenText(text, dosName);
    std::vector<std::string> lines;
    while (!EndOfText(text)) lines.push_back(ReadLine(text));
    EXPECT_EQ(ReadLine(text), "");
    CloseText(text);
    return lines;
  }

  std::string root;
};
