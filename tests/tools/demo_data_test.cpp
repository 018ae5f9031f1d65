/*
 * Runs MakeDemoData and MakeBenchSet on real files in a temporary directory and checks what they
 * leave on disk. A fixture gives each test its own empty root, and small helpers read files back,
 * split Inifile text into lines and fields, and list patches. The demo tests follow the Inifile
 * fields to the patch files they name, then run the generator again over altered files or an
 * obstructed path. The bench tests compare a numbered collection with its installed counterpart
 * for several counts, and check which calls are refused.
 */
#include "../../tools/demo_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class DemoDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so the buffer must be writable and holds the real
    // path only after the call; root_ is set from it afterwards.
    std::string pattern = (fs::temp_directory_path() / "tlmenu-demo-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // The error_code overload does not throw, so trouble while cleaning up cannot fail a test.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path root_;
};

// Binary mode keeps CR bytes visible. A file that cannot be opened yields an empty string, so
// callers that need it to exist must check for that.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Splits at '*' and drops empty fields, so leading, trailing and repeated stars add nothing:
// "#*Pianos**Soft*" gives "#", "Pianos", "Soft".
std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  for (char c : line) {
    if (c != '*') {
      field.push_back(c);
    } else if (!field.empty()) {
      fields.push_back(field);
      field.clear();
    }
  }
  if (!field.empty()) {
    fields.push_back(field);
  }
  return fields;
}

// Returns the lines without their CR LF. For "a\r\nb\r\n" start ends at 6, the text's size; an
// unterminated tail leaves it short, which fails the check, and that tail is not returned.
std::vector<std::string> DosLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find("\r\n"); end != std::string::npos;
       end = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  EXPECT_EQ(start, text.size()) << "text after the last CR LF";
  return lines;
}

// Looks at one directory level only and matches ".pat" in exactly this case. Directory iteration
// has no defined order, hence the sort.
std::vector<fs::path> PatchesIn(const fs::path& dir) {
  std::vector<fs::path> patches;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".pat") {
      patches.push_back(entry.path());
    }
  }
  std::sort(patches.begin(), patches.end());
  return patches;
}

}  // namespace

// The demo must be something a person can click through: menus whose
// every named patch is really there, DOS line ends, visible installs.
TEST_F(DemoDataTest, DemoLayoutIsConsistent) {
  std::string error;
  ASSERT_TRUE(MakeDemoData(root_.string(), &error)) << error;
  const fs::path collection = root_ / "timbrex";
  const fs::path midi = root_ / "wavehome" / "midi";
  EXPECT_FALSE(fs::exists(midi / "backup"));

  for (const char* key : {"0", "1", "2", "P", "Q"}) {
    SCOPED_TRACE(key);
    std::string text = ReadBytes(collection / "tonedex" / (std::string(key) + "pats.ini"));
    ASSERT_FALSE(text.empty());
    // DosLines splits only at CR LF pairs, so a lone LF would stay hidden inside a line; unequal
    // counts reveal it.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
              std::count(text.begin(), text.end(), '\r'));
    std::vector<std::string> lines = DosLines(text);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[0][0], '#') << "a comment line comes before the title";
    auto title = std::find_if(lines.begin(), lines.end(),
                              [](auto& line) { return !line.empty() && line[0] == '#'; });
    ASSERT_NE(title, lines.end());
    std::vector<std::string> titleFields = SplitFields(*title);
    // The "#" and the title are not choices: "#*Pianos*Factory*Bright*Soft" has 5 fields and 3
    // choices. With fewer than two fields the unsigned result wraps to a huge number, which the
    // upper bound for menus rejects.
    std::size_t choices = titleFields.size() - 2;
    bool isMenu = std::isdigit(static_cast<unsigned char>(key[0])) != 0;
    if (isMenu) {
      EXPECT_GE(choices, 3u);
      EXPECT_LE(choices, 6u);
    }
    for (auto line = title + 1; line != lines.end(); ++line) {
      std::vector<std::string> fields = SplitFields(*line);
      if ((*line)[0] == '#' || fields.size() < 2) {
        continue;
      }
      SCOPED_TRACE(*line);
      EXPECT_TRUE(fs::exists(midi / (fields[1] + ".pat")));
      if (!isMenu) {
        continue;
      }
      // A line holds a description, the installed patch's name and one field for each choice after
      // the first, so 3 choices need 4 fields.
      EXPECT_EQ(fields.size(), choices + 1) << "one field per choice 2..n";
      for (std::size_t k = 2; k < fields.size(); ++k) {
        std::string target = fields[k];
        // These two marks stand in place of a file name, so there is no patch to look for.
        if (target == "_" || target == "/") {
          continue;
        }
        // Targets use DOS separators; without this a patch in a subdirectory would not be found on
        // a POSIX file system.
        std::replace(target.begin(), target.end(), '\\', '/');
        EXPECT_TRUE(fs::exists(collection / (target + ".pat"))) << target;
      }
    }
  }

  std::vector<fs::path> installed = PatchesIn(midi);
  std::vector<fs::path> collected = PatchesIn(collection);
  EXPECT_FALSE(PatchesIn(collection / "GAMES").empty());
  int namesakes = 0;
  int installedOnly = 0;
  std::set<fs::file_time_type> times;
  for (const fs::path& patch : installed) {
    times.insert(fs::last_write_time(patch));
    fs::path namesake = collection / patch.filename();
    if (!fs::exists(namesake)) {
      ++installedOnly;
      continue;
    }
    ++namesakes;
    EXPECT_NE(ReadBytes(patch), ReadBytes(namesake)) << patch;
    // Integer division compares whole 128-byte units: 2048 and 2100 bytes both give 16 and would
    // fail, while 2048 and 2176 give 16 and 17.
    EXPECT_NE(fs::file_size(patch) / 128, fs::file_size(namesake) / 128);
  }
  for (const fs::path& patch : collected) {
    times.insert(fs::last_write_time(patch));
    EXPECT_GE(fs::file_size(patch), 2048u);
    EXPECT_LE(fs::file_size(patch), 8192u);
  }
  EXPECT_GT(namesakes, 0);
  EXPECT_GT(installedOnly, 0);
  EXPECT_GT(collected.size(), static_cast<std::size_t>(namesakes));
  // The set drops duplicates, so the sizes agree only if no two patches share a time, across both
  // directories.
  EXPECT_EQ(times.size(), installed.size() + collected.size()) << "every patch has its own time";
}

// A demo the user has been changing survives a second run; only what is
// missing comes back, and it comes back byte for byte.
TEST_F(DemoDataTest, SecondRunKeepsChangedFilesAndRefillsMissingOnes) {
  std::string error;
  ASSERT_TRUE(MakeDemoData(root_.string(), &error)) << error;
  const fs::path menu = root_ / "timbrex" / "tonedex" / "0pats.ini";
  const fs::path changed = root_ / "wavehome" / "midi" / "acpiano.pat";
  const fs::path removed = root_ / "wavehome" / "midi" / "organ1.pat";
  const fs::path backup = root_ / "wavehome" / "midi" / "backup";
  const std::string removedBytes = ReadBytes(removed);
  const auto removedTime = fs::last_write_time(removed);

  WriteBytes(menu, "#*My own menu*Back*Mine\r\n");
  WriteBytes(changed, "installed by hand");
  // Taken after the overwrite, so a later match shows that the second run did not touch the file.
  const auto changedTime = fs::last_write_time(changed);
  fs::remove(removed);
  fs::create_directory(backup);
  WriteBytes(backup / "acpiano.pat", "original");

  ASSERT_TRUE(MakeDemoData(root_.string(), &error)) << error;
  EXPECT_EQ(ReadBytes(menu), "#*My own menu*Back*Mine\r\n");
  EXPECT_EQ(ReadBytes(changed), "installed by hand");
  EXPECT_EQ(fs::last_write_time(changed), changedTime);
  EXPECT_EQ(ReadBytes(backup / "acpiano.pat"), "original");
  EXPECT_EQ(ReadBytes(removed), removedBytes);
  // The refilled patch must get its earlier time back, not the time of the second run.
  EXPECT_EQ(fs::last_write_time(removed), removedTime);
}

TEST_F(DemoDataTest, DemoReportsAFileWhereADirectoryBelongs) {
  WriteBytes(root_ / "timbrex", "not a directory");
  std::string error;
  EXPECT_FALSE(MakeDemoData(root_.string(), &error));
  EXPECT_NE(error.find("timbrex"), std::string::npos) << error;
}

TEST_F(DemoDataTest, BenchSetCountsNamesAndSizes) {
  struct Case {
    int patches;
    bool lower;
  };
  for (Case c : {Case{0, false}, Case{7, false}, Case{60, true}}) {
    SCOPED_TRACE(::testing::Message() << c.patches << " lower=" << c.lower);
    // Each count gets its own directory, because a non-empty one is refused.
    fs::path set = root_ / ("set" + std::to_string(c.patches));
    std::string error;
    ASSERT_TRUE(MakeBenchSet(set.string(), c.patches, c.lower, &error)) << error;
    std::vector<fs::path> collected = PatchesIn(set / "coll");
    std::vector<fs::path> installed = PatchesIn(set / "midi");
    EXPECT_EQ(collected.size(), static_cast<std::size_t>(c.patches + 16));
    EXPECT_EQ(installed.size(), static_cast<std::size_t>(c.patches + 16));
    EXPECT_TRUE(fs::is_empty(set / "midi" / "backup"));
    // Every numbered patch on one line of the 25 menus; P and Q beside them.
    std::string menus;
    int inifiles = 0;
    for (const auto& entry : fs::directory_iterator(set / "coll" / "tonedex")) {
      ++inifiles;
      const std::string name = entry.path().filename().string();
      if (name != "Ppats.ini" && name != "Qpats.ini") menus += ReadBytes(entry.path());
    }
    EXPECT_EQ(inifiles, 27);
    for (int i = 1; i <= c.patches; ++i) {
      char line[32];
      // The stars on both sides make this match a whole field followed by a "_" field, as in
      // "*PATCH0007*_*".
      std::snprintf(line, sizeof line, "*PATCH%04d*_*", i);
      EXPECT_NE(menus.find(line), std::string::npos) << line;
      // The first and last occurrence coincide only when there is exactly one.
      EXPECT_EQ(menus.find(line), menus.rfind(line)) << line;
    }

    std::uintmax_t smallest = UINTMAX_MAX;
    std::uintmax_t largest = 0;
    int namesakes = 0;
    for (const fs::path& patch : collected) {
      std::string name = patch.filename().string();
      std::string stem = patch.stem().string();
      EXPECT_TRUE(std::none_of(stem.begin(), stem.end(), [](char ch) { return std::islower(ch); }))
          << name;
      std::uintmax_t size = fs::file_size(patch);
      smallest = std::min(smallest, size);
      largest = std::max(largest, size);
      if (name.rfind("PATCH", 0) != 0) {
        continue;
      }
      std::string installedName = name;
      if (c.lower) {
        // Overwrites only the stem's characters, so PATCH0001.pat becomes patch0001.pat with its
        // extension unchanged.
        std::transform(stem.begin(), stem.end(), installedName.begin(),
                       [](char ch) { return std::tolower(ch); });
      }
      fs::path namesake = set / "midi" / installedName;
      ASSERT_TRUE(fs::exists(namesake)) << installedName;
      ++namesakes;
      EXPECT_NE(ReadBytes(patch), ReadBytes(namesake));
      EXPECT_NE(fs::last_write_time(patch), fs::last_write_time(namesake));
    }
    EXPECT_EQ(namesakes, c.patches);
    int installedOnly = 0;
    for (const fs::path& patch : installed) {
      std::uintmax_t size = fs::file_size(patch);
      smallest = std::min(smallest, size);
      largest = std::max(largest, size);
      std::string upper = patch.stem().string();
      std::transform(upper.begin(), upper.end(), upper.begin(),
                     [](char ch) { return std::toupper(ch); });
      // Upper-casing undoes the lower-case variant, so a patch counts as installed only when the
      // collection lacks it under either spelling.
      if (!fs::exists(set / "coll" / (upper + ".pat"))) {
        ++installedOnly;
      }
    }
    EXPECT_EQ(installedOnly, 16);
    EXPECT_EQ(collected.size() - static_cast<std::size_t>(namesakes), 16u);
    EXPECT_GE(smallest, 2048u);
    EXPECT_LT(largest, 204800u);
    // Log-uniform over a hundredfold range: about half the files fall on
    // each side of 20 KB, so a set of this size spans the decade either way.
    if (c.patches >= 60) {
      // With 60 patches there are 152 files in both directories together. On a logarithmic scale 2
      // to 6 KB and 70 to 200 KB each cover nearly a quarter of the range, so missing either end
      // is very unlikely.
      EXPECT_LT(smallest, 6u * 1024);
      EXPECT_GT(largest, 70u * 1024);
    }
  }
}

TEST_F(DemoDataTest, BenchSetRefusesToMixWithAnOldSet) {
  std::string error;
  // The fixture's root already exists but is empty, which must be accepted.
  ASSERT_TRUE(MakeBenchSet(root_.string(), 3, false, &error)) << error;
  const std::string before = ReadBytes(root_ / "midi" / "PATCH0001.pat");
  // Asks for lower-case names, so any file written despite the refusal would show up beside the
  // first set.
  EXPECT_FALSE(MakeBenchSet(root_.string(), 3, true, &error));
  EXPECT_NE(error.find("non-empty"), std::string::npos) << error;
  EXPECT_EQ(ReadBytes(root_ / "midi" / "PATCH0001.pat"), before);
  EXPECT_FALSE(fs::exists(root_ / "midi" / "patch0001.pat"));

  fs::path other = root_ / "other";
  EXPECT_FALSE(MakeBenchSet(other.string(), -1, false, &error));
  // A negative count must be refused before the collection directory is created.
  EXPECT_FALSE(fs::exists(other / "coll"));
}
