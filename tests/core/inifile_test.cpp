// Inifiles: the field splitter, the key alphabet and the discovery of menus.
#include "core/inifile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "core/places.h"
#include "support/fixture.h"

namespace {

struct FieldCase {
  std::string line;
  std::optional<std::string> field0, field1, field2;  // nullopt: the line has no such field
};

TEST(ExtractFieldTest, SplitsAtRunsOfStars) {
  const std::vector<FieldCase> cases = {
      {"ABC", "ABC", std::nullopt, std::nullopt},
      {"A*B", "A", "B", std::nullopt},
      {"A**B", "A", "B", std::nullopt},
      {"**A*B", "A", "B", std::nullopt},
      {"A*", "A", std::nullopt, std::nullopt},
      {"*", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"A *B", "A ", "B", std::nullopt},
      {"A*B**C", "A", "B", "C"},
      {"#*Pianos*Bright", "#", "Pianos", "Bright"},
      {"*A**", "A", std::nullopt, std::nullopt},
      {"Grand*GAMES\\PIANO* _", "Grand", "GAMES\\PIANO", " _"},
  };
  for (const FieldCase& c : cases) {
    const std::optional<std::string> expected[] = {c.field0, c.field1, c.field2};
    for (int16_t n = 0; n < 3; ++n) {
      SCOPED_TRACE("line '" + c.line + "' field " + std::to_string(n));
      std::string field = "stale";
      const bool found = ExtractField(c.line, n, field);
      EXPECT_EQ(found, expected[n].has_value());
      EXPECT_EQ(field, expected[n].value_or(""));
    }
  }
}

TEST(ExtractFieldTest, NegativeFieldNumbersAndLongLinesHaveNoSurprises) {
  std::string field = "stale";
  EXPECT_FALSE(ExtractField("A*B", -1, field));
  EXPECT_EQ(field, "");
  // The counter runs past any field number a caller can pass.
  std::string line = "x";
  for (int i = 1; i <= 30; ++i) line += "*f" + std::to_string(i);
  EXPECT_TRUE(ExtractField(line, 25, field));
  EXPECT_EQ(field, "f25");
  EXPECT_FALSE(ExtractField(line, 31, field));
}

TEST(MenuKeysTest, KeyNumbersArePositionsInTheAlphabet) {
  const std::vector<std::pair<char, int>> cases = {{'0', 1}, {'9', 10}, {'A', 11}, {'O', 25},
                                                   {'P', 0}, {'a', 0},  {'#', 0},  {'\0', 0}};
  for (const auto& [key, number] : cases) {
    SCOPED_TRACE(std::string(1, key));
    EXPECT_EQ(MenuKeyNumber(key), number);
  }
}

class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetInifileState();
    SetDirectories(dirs.collection, dirs.sound);
  }
  void TearDown() override {
    ResetInifileState();
    SetDirectories("", "");
  }
  std::vector<std::string> Slots() const {
    std::vector<std::string> slots;
    for (int i = 1; i <= MenuCount(); ++i) slots.push_back(MenuTable(i));
    return slots;
  }
  TempDir root;
  PatchDirs dirs{root};
};

TEST_F(DiscoveryTest, MenusAreAnUnbrokenRunOfKeysFromZero) {
  struct Layout {
    std::string name;
    std::string keys;  // the keys whose Inifiles exist
    std::vector<std::string> expected;
  };
  const std::vector<Layout> layouts = {
      {"none at key 0", "123", {}},
      {"gap after key 1", "013", {"#*Menu 0", "#*Menu 1"}},
      {"P and Q are no menus", "0PQ", {"#*Menu 0"}},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    TempDir fresh;
    PatchDirs here(fresh);
    SetDirectories(here.collection, here.sound);
    for (char key : layout.keys) here.Inifile(key, std::string("#*Menu ") + key + "\n");
    DiscoverMenus();
    EXPECT_EQ(Slots(), layout.expected);
  }
}

TEST_F(DiscoveryTest, AllTwentyFiveKeysFillEverySlotInKeyOrder) {
  for (char key : MenuKeys) dirs.Inifile(key, std::string("#*Menu ") + key + "*Choice\n");
  dirs.Inifile('P', "#*Games\n");
  dirs.Inifile('Q', "#*Orbita\n");
  DiscoverMenus();
  ASSERT_EQ(MenuCount(), 25);
  for (int i = 1; i <= 25; ++i) {
    EXPECT_EQ(MenuTable(i), std::string("#*Menu ") + MenuKeys[i - 1] + "*Choice");
  }
  EXPECT_EQ(MenuTable(26), "");
  EXPECT_EQ(MenuTable(0), "");
}

// Slot i stays tied to key i: an Inifile without any "#" line keeps its slot with a bare "#"
// (a menu with an empty name and no choices), and the next key's menu lands in the next slot.
TEST_F(DiscoveryTest, AnInifileWithoutTitleLineKeepsItsSlot) {
  dirs.Inifile('0', "#*Pianos*Factory\n");
  dirs.Inifile('1', "Only data*ACPIANO*_\n  #not a title, it begins with blanks\n\n");
  dirs.Inifile('2', "");
  dirs.Inifile('3', "#*Strings\n");
  DiscoverMenus();
  EXPECT_EQ(Slots(), (std::vector<std::string>{"#*Pianos*Factory", "#", "#", "#*Strings"}));
}

TEST_F(DiscoveryTest, TheFirstHashLineIsTheTitleWhereverItStands) {
  const std::string longTitle = "#*" + std::string(298, 'x');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"data first*ACPIANO\n#*Later*A\n#*Second title\n", "#*Later*A"},
      {"#\n", "#"},
      {longTitle + "\n", longTitle.substr(0, 255)},
      {"#*No line end at all", "#*No line end at all"},
  };
  for (const auto& [text, title] : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    dirs.Inifile('0', text);
    DiscoverMenus();
    EXPECT_EQ(Slots(), std::vector<std::string>{title});
  }
}

// Only ordinary files count: a directory or a FIFO under an Inifile's name is a missing Inifile,
// and the FIFO is never opened (which would wait for a writer for ever).
TEST_F(DiscoveryTest, ADirectoryOrFifoNamedLikeAnInifileEndsTheDiscovery) {
  dirs.Inifile('0', "#*Pianos\n");
  dirs.Inifile('2', "#*Never read\n");
  for (const std::string kind : {"directory", "fifo"}) {
    SCOPED_TRACE(kind);
    const std::string path = dirs.tonedex + "/1pats.ini";
    if (kind == "directory") {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    } else {
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    }
    DiscoverMenus();
    EXPECT_EQ(Slots(), std::vector<std::string>{"#*Pianos"});
    ::remove(path.c_str());
  }
}

TEST_F(DiscoveryTest, InifileNamesMatchInAnyCase) {
  WriteFile(dirs.tonedex + "/0PATS.INI", "#*Upper\r\n");
  WriteFile(dirs.tonedex + "/1Pats.Ini", "#*Mixed\r\n");
  DiscoverMenus();
  EXPECT_EQ(Slots(), (std::vector<std::string>{"#*Upper", "#*Mixed"}));
}

// Each file is read as UTF-8 or as code page 437 as a whole; the menus hold code page 437.
TEST_F(DiscoveryTest, TitlesWrittenInUtf8AreShownInTheCodePage) {
  const std::string longName(300, 'x');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"#*PIAN\xc3\x96*\xc2\xabGrand\xc2\xbb*Caf\xc3\xa9\n",
       "#*PIAN\x99*\xae"
       "Grand\xaf*Caf\x82"},
      {"#*Euro \xe2\x82\xac\nPIANO*\xf0\x9f\x8e\xb9\n", "#*Euro ?"},
      // Code page 437 files as ever, even with UTF-8 in their title: one byte elsewhere that
      // is not UTF-8 decides.
      {"#*PIAN\x99*Grand\n", "#*PIAN\x99*Grand"},
      {"#*PIAN\xc3\x96\nACPIANO*\x99\n", "#*PIAN\xc3\x96"},
      // The rare DOS file whose only high bytes form UTF-8 by chance is read as UTF-8.
      {"#*\xcd\xbb Menu\n", "#*? Menu"},
      // A UTF-8 editor's byte-order mark is no part of the first line, title or not.
      {"\xef\xbb\xbf#*PIAN\xc3\x96*Grand\n", "#*PIAN\x99*Grand"},
      {"\xef\xbb\xbfx*ACPIANO\n#*Sp\xc3\xa4ter\n", "#*Sp\x84ter"},
      // A Ctrl-Z ends the text; what follows it counts for nothing.
      {"#*PIAN\xc3\x96\n\x1a\x99", "#*PIAN\x99"},
      // The whole file decides, however far past the title and the first block read: a byte that
      // is not UTF-8 at its end, and a character cut by the block's end, which is still one.
      {"#*PIAN\xc3\x96\n" + std::string(40000, 'x') + "\x99\n", "#*PIAN\xc3\x96"},
      {"#*PIAN\xc3\x96\n" + std::string(16384 - 10, 'x') + "\xc3\x96\n", "#*PIAN\x99"},
      {std::string(20000, 'x') + "\n#*PIAN\xc3\x96\n" + std::string(20000, 'x') + "\xc3\n",
       "#*PIAN\xc3\x96"},
      // The cut at 255 counts characters and never splits one.
      {"#*" + std::string(252, 'x') + "\xc3\x96\xc3\x96\n", "#*" + std::string(252, 'x') + "\x99"},
      {"#*" + std::string(253, 'x') + "\xc3\x96\n", "#*" + std::string(253, 'x')},
      {"#*" + std::string(120, 'x') + std::string(300, '\x99') + "\n",
       "#*" + std::string(120, 'x') + std::string(133, '\x99')},
      {"#*\xc3\x96" + std::string(300, 'x') + "\n", "#*\x99" + std::string(252, 'x')},
  };
  for (const auto& [text, title] : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    dirs.Inifile('0', text);
    DiscoverMenus();
    EXPECT_EQ(Slots(), std::vector<std::string>{title});
  }
}

}  // namespace
