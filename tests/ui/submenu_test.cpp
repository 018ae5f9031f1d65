// The submenu: its box, its keys and its mouse actions, with the patch files checked on disk.
#include "ui/submenu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/inifile.h"
#include "platform/console/backend.h"
#include "platform/console/console.h"
#include "platform/console/headless.h"
#include "platform/console/pointer_driver.h"
#include "support/fixture.h"
#include "support/mouse_requests.h"
#include "support/screen.h"
#include "support/table.h"
#include "ui/main_menu.h"
#include "ui/ui_state.h"

namespace {

const std::string kDown("\0P", 2), kUp("\0H", 2);

// Menu 1, Pianos, offers three choices for the installed patch PIANO: its backup (factory), the
// collection's BRIGHT or its SOFT. Which one PIANO holds afterwards tells which choice ran.
class Submenu : public ::testing::Test {
 protected:
  Submenu() {
    dirs.Inifile('0', "#*Pianos*Factory*Bright*Soft\nGrand*PIANO*BRIGHT*SOFT\n");
    dirs.Inifile('1', "#*Organs*Church\nPipe*ORGAN*_\n");
    Collect("BRIGHT.pat", "bright");
    Collect("SOFT.pat", "soft");
    MakeDirs(dirs.backup);
    Restock();
  }

  // PIANO as installed, with its backup, before each case.
  void Restock() const {
    dirs.InstalledPatch("PIANO.pat", "current");
    WriteFile(dirs.backup + "/PIANO.pat", "factory");
  }

  // One run of submenu `menu` from a fresh start: PIANO restocked, the menus started, the input
  // that `queue` queues waiting, and the main menu drawn under the box.
  void Open(
      int16_t menu, const std::function<void()>& queue = [] {}, int rows = 25) {
    Restock();
    StartMenus(dirs, rows);
    queue();
    DrawMainMenu();
    Reopen(menu);
  }
  void OpenWithKeys(int16_t menu, const std::string& keys) {
    Open(menu, [&keys] { QueueKeys(keys); });
  }
  // Clicks on the cells, then the keys.
  void OpenWithInput(int16_t menu, const std::vector<Cell>& clicks, const std::string& keys) {
    Open(menu, [&] {
      for (const Cell& cell : clicks) QueueClick(cell);
      QueueKeys(keys);
    });
  }
  void Reopen(int16_t menu) {
    uiState.selectedMenu = menu;
    RunSubmenu(menu);
  }
  // A collection patch with a stamp of its own: an installed patch of the same size in records
  // and the same stamp counts as installed already.
  void Collect(const std::string& name, const std::string& contents) {
    dirs.CollectionPatch(name, contents);
    SetMtime(dirs.collection + "/" + name, 1100000000);
  }
  std::string Piano() const { return ReadFile(dirs.midi + "/PIANO.pat"); }
  // The highlighted submenu row, 0 when none, for a box in its normal place.
  int HighlightedRow() const {
    const int line = HighlightedLine(22);
    return line == 0 ? 0 : line - uiState.selectedMenu - 4;
  }

  TempDir root;
  PatchDirs dirs{root};
};

TEST_F(Submenu, DropsFromItsMenuRowOverTheMainMenu) {
  Open(1);
  EXPECT_EQ(ScreenBlock(3, 13, 18, 72),
            Golden({
                "               ║                                        "
                "WWWWWWWWWWWWWWWW.......................................",
                "  ╔══════«               Pianos              »══════╗   "
                "HHWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW..",
                "  ║                                                 ║   "
                "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW..",
                "BR║ 0 - Factory                                     ║   "
                "YYWWHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHWW..",
                "  ║ 1 - Bright                                      ║   "
                "YYWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW..",
                "3.║ 2 - Soft                                        ║   "
                "YYWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW..",
                "GI║                                                 ║   "
                "YYWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW..",
                "  ║ X - Exit                                        ║   "
                "WWWYYYYYYYYYWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW..",
                "  ║                                                 ║   "
                "YYWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW..",
                "  ╚═════════════════════════════════════════════════╝   "
                "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW..",
                "═══════════════╝                                        "
                "WWWWWWWWWWWWWWWW.......................................",
            }));
  EXPECT_EQ(uiState.choiceCount, 3);
  EXPECT_EQ(uiState.lastKey, ' ');
  EXPECT_EQ(Piano(), "current");
}

// The title stands in the middle of the 35 cells between the angle quotes, an odd blank going to
// the left; a title of 34 characters or more widens the top line past column 70.
TEST_F(Submenu, CentresItsTitle) {
  struct Case {
    std::string title, top;
  };
  const std::vector<Case> cases = {
      {"", "╔══════«" + std::string(18, ' ') + std::string(17, ' ') + "»══════╗"},
      {"Pianos", "╔══════«" + std::string(15, ' ') + "Pianos" + std::string(14, ' ') + "»══════╗"},
      {"Organ", "╔══════«" + std::string(15, ' ') + "Organ" + std::string(15, ' ') + "»══════╗"},
      {std::string(33, 't'), "╔══════« " + std::string(33, 't') + " »══════╗"},
      {std::string(34, 'u'), "╔══════« " + std::string(34, 'u') + " »══════╗"},
      {std::string(35, 'v'), "╔══════« " + std::string(35, 'v') + " »══════╗"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title.size());
    // The empty title has no field 1 at all: a title line of "#" alone.
    dirs.Inifile('0', c.title.empty() ? "#\n" : "#*" + c.title + "*One\n");
    Open(1);
    EXPECT_EQ(RowText(4, 20, 19 + 51 + (c.title.size() > 33 ? c.title.size() - 33 : 0)), c.top);
  }
}

// The frame goes out with the pointer left shown; only the painting of the highlighted row hides
// it, once for a submenu that Esc closes at once.
TEST_F(Submenu, TheFrameIsWrittenWithoutHidingThePointer) {
  StartMenus(dirs);
  QueueKeys("\x1b");
  DrawMainMenu();
  const size_t before = RecordedMouseRequests().size();
  Reopen(1);
  const std::vector<int>& calls = RecordedMouseRequests();
  EXPECT_EQ(std::count(calls.begin() + before, calls.end(), 2), 1);
  EXPECT_EQ(std::count(calls.begin() + before, calls.end(), 1), 1);
  EXPECT_EQ(RowText(4, 20, 27), "╔══════«");
}

// The frame writes its choice rows in the normal form, whose blanks after a long text shrink to
// one: 43 characters still close the row in column 70, 44 push its side to column 71.
TEST_F(Submenu, LongChoiceTextsPushTheFrameSideOut) {
  const std::string t42(42, 'd'), t43(43, 'e'), t44(44, 'f');
  dirs.Inifile('0', "#*Long*Short*" + t42 + "*" + t43 + "*" + t44 + "\n");
  Open(1);
  struct Case {
    int choice;
    std::string text;
    int side;  // the column of the row's closing side
  };
  for (const Case& c : std::vector<Case>{{2, t42, 70}, {3, t43, 70}, {4, t44, 71}}) {
    SCOPED_TRACE(c.choice);
    const int line = 1 + 4 + c.choice;
    const std::string key(1, MenuKeys[c.choice - 1]);
    EXPECT_EQ(RowText(line, 20, c.side),
              "║ " + key + " - " + c.text + std::string(c.side - 26 - c.text.size(), ' ') + "║");
    EXPECT_EQ(ScreenAttributes(line, line).substr(19, c.side - 19), std::string(c.side - 19, 'W'));
  }
}

// Every key of the submenu's table; a "Z" queued after the keys stays unread when they closed
// the submenu and is read (doing nothing) when they did not.
TEST_F(Submenu, KeysCarryOutChoicesMoveTheHighlightOrClose) {
  struct Case {
    const char* name;
    std::string keys;
    std::string piano;
    bool closed;
    int highlighted;
  };
  const std::vector<Case> cases = {
      {"choice 1", "0", "factory", true, 1},
      {"choice 2", "1", "bright", true, 1},
      {"choice 3", "2", "soft", true, 1},
      {"key of the blank row", "3", "current", false, 1},
      {"key of the Exit row", "4", "current", true, 1},
      {"key beyond the rows", "5", "current", false, 1},
      {"last key", "O", "current", false, 1},
      {"last key in lower case", "o", "current", false, 1},
      {"Enter on row 1", "\r", "factory", true, 1},
      {"Down, Enter", kDown + "\r", "bright", true, 2},
      {"Enter on Exit", kDown + kDown + kDown + "\r", "current", true, 5},
      {"Esc", "\x1b", "current", true, 1},
      {"X", "X", "current", true, 1},
      {"x", "x", "current", true, 1},
      {"Shift+F5", std::string("\0X", 2), "current", true, 1},
      {"Left", std::string("\0K", 2), "current", true, 1},
      {"Right", std::string("\0M", 2), "current", false, 1},
      {"F1", std::string("\0;", 2), "current", false, 1},
      {"Up at row 1", kUp, "current", false, 1},
      {"Down over the blank row", kDown + kDown + kDown, "current", false, 5},
      {"Down at Exit", kDown + kDown + kDown + kDown, "current", false, 5},
      {"Up over the blank row", kDown + kDown + kDown + kUp, "current", false, 3},
      {"another character", "#", "current", false, 1},
  };
  ForEachCase(cases, [&](const Case& c) {
    OpenWithKeys(1, c.keys + "Z");
    EXPECT_EQ(Piano(), c.piano);
    EXPECT_EQ(ConsoleQueuedKeys(), c.closed ? 1u : 0u);
    EXPECT_EQ(HighlightedRow(), c.highlighted);
    EXPECT_EQ(uiState.lastKey, ' ');
  });
}

// An Alt chord acts as Esc and then its key: the submenu closes, nothing is chosen, and the
// chord's key is the next one read, before any key typed after it.
TEST_F(Submenu, AnAltChordClosesAndHandsItsKeyOn) {
  struct Case {
    uint8_t scanCode;
    uint8_t key;
  };
  const Case cases[] = {{121, '2'}, {129, '0'}, {30, 'a'}, {45, 'x'}, {28, 13}, {14, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scanCode);
    OpenWithKeys(1, std::string{'\0', static_cast<char>(c.scanCode), 'Z'});
    EXPECT_EQ(Piano(), "current");
    EXPECT_EQ(uiState.lastKey, ' ');
    EXPECT_EQ(ReadKeyCode(), c.key);
    EXPECT_EQ(ReadKeyCode(), 'Z');
  }
  // Alt with an extended key is no chord of a character key: Alt+Up does nothing.
  OpenWithKeys(1, std::string("\0\x98Z", 3));
  EXPECT_EQ(ConsoleQueuedKeys(), 0u) << "Alt+Up closed the submenu";
}

// With no choices row 1 is the blank row: nothing is highlighted at first, and only Exit can be.
TEST_F(Submenu, WithoutChoicesOnlyExitCanBeHighlighted) {
  dirs.Inifile('0', "#*Empty\n");
  Open(1);
  EXPECT_EQ(ScreenBlock(4, 9, 20, 70), Golden({
                                           "╔══════«               Empty               »══════╗ "
                                           "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
                                           "║                                                 ║ "
                                           "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
                                           "║                                                 ║ "
                                           "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
                                           "║ X - Exit                                        ║ "
                                           "WYYYYYYYYYWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
                                           "║                                                 ║ "
                                           "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
                                           "╚═════════════════════════════════════════════════╝ "
                                           "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
                                       }));
  EXPECT_EQ(uiState.choiceCount, 0);
  EXPECT_EQ(HighlightedRow(), 0);

  struct Case {
    std::string keys;
    bool closed;
    int highlighted;
  };
  for (const Case& c : std::vector<Case>{{"\r", false, 0},
                                         {"0", false, 0},
                                         {"1", true, 0},
                                         {kUp, false, 0},
                                         {kDown, false, 2},
                                         {kDown + kUp, false, 2},
                                         {kDown + "\r", true, 2}}) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    OpenWithKeys(1, c.keys + "Z");
    EXPECT_EQ(ConsoleQueuedKeys(), c.closed ? 1u : 0u);
    EXPECT_EQ(HighlightedRow(), c.highlighted);
  }
}

// Menu 1's rows: choices on lines 6 to 8, the blank row on 9, Exit on 10; the pointer acts within
// columns 22 to 68. Two "Z" follow the pointer events: the keyboard step of the pass that closes
// the submenu reads one of them.
TEST_F(Submenu, TheMousePicksTheRowUnderThePointerAtTheRelease) {
  struct Case {
    const char* name;
    std::vector<Cell> drag;
    std::string piano;
    bool closed;
    int highlighted;
  };
  const std::vector<Case> cases = {
      {"click choice 2", {{30, 7}}, "bright", true, 2},
      {"press on 1, release on 3", {{30, 6}, {30, 7}, {30, 8}}, "soft", true, 3},
      {"release on Exit", {{30, 10}}, "current", true, 5},
      {"release on the blank row", {{30, 6}, {30, 9}}, "current", false, 1},
      {"column 21", {{21, 7}}, "current", false, 1},
      {"column 22", {{22, 7}}, "bright", true, 2},
      {"column 68", {{68, 7}}, "bright", true, 2},
      {"column 69", {{69, 7}}, "current", false, 1},
      {"top edge", {{30, 4}}, "current", false, 1},
      {"blank line above the choices", {{30, 5}}, "current", false, 1},
      {"below the box", {{30, 12}}, "current", false, 1},
      {"press outside, release on 3", {{5, 7}, {30, 8}}, "soft", true, 3},
      {"press on 2, release outside", {{30, 7}, {75, 7}}, "current", false, 2},
  };
  ForEachCase(cases, [&](const Case& c) {
    Open(1, [&c] {
      QueueDrag(c.drag);
      QueueKeys("ZZ");
    });
    EXPECT_EQ(Piano(), c.piano);
    EXPECT_EQ(ConsoleQueuedKeys(), c.closed ? 1u : 0u);
    EXPECT_EQ(HighlightedRow(), c.highlighted);
  });
}

// The choice carried out is the one under the pointer when its position is read after the
// release, even when the drag last highlighted another row; and every press tracks afresh, so it
// highlights the first row it meets even when the press before it ended on that row.
TEST_F(Submenu, TheReleaseActsWhereThePointerIsAndEachPressTracksAfresh) {
  struct Case {
    const char* name;
    std::function<void()> queue;
    std::string piano;
    int highlighted;
  };
  const std::vector<Case> cases = {
      {"held on 1, read on 3",
       [] {
         QueueDragThenMove({{30, 6}}, {30, 8});
       },
       "soft", 1},
      {"held on 3, read on Exit",
       [] {
         QueueDragThenMove({{30, 8}}, {30, 10});
       },
       "current", 3},
      {"held on 2, read on the blank row, then Esc",
       [] {
         QueueDragThenMove({{30, 7}}, {30, 9});
         QueueKeys("\x1b");
       },
       "current", 2},
      {"a press on the row where the one before ended",
       [] {
         QueueDrag({{30, 6}, {75, 6}});
         QueueKeys(kDown);
         QueueClick({30, 6});
       },
       "factory", 1},
  };
  ForEachCase(cases, [&](const Case& c) {
    Open(1, c.queue);
    EXPECT_EQ(Piano(), c.piano);
    EXPECT_EQ(HighlightedRow(), c.highlighted);
  });
}

// A key ends a drag whose release report was lost, choosing nothing, and then counts as a key.
TEST_F(Submenu, AKeyEndsADragWhoseReleaseWasLost) {
  struct Case {
    const char* name;
    std::vector<Cell> drag;
    std::string keys;
    std::string piano;
    int highlighted;
  };
  const std::vector<Case> cases = {
      {"held on choice 2, then Esc", {{30, 7}}, "\x1b", "current", 2},
      {"dragged from 1 to 3, then Down and Enter", {{30, 6}, {30, 8}}, kDown + "\r", "current", 5},
      {"held on choice 3, then key 1", {{30, 8}}, "1", "bright", 3},
  };
  ForEachCase(cases, [&](const Case& c) {
    Open(1, [&c] {
      QueueDragWithoutRelease(c.drag);
      QueueKeys(c.keys + "Z");
    });
    EXPECT_EQ(Piano(), c.piano);
    EXPECT_EQ(ConsoleQueuedKeys(), 1u) << "the submenu closed on the keys";
    EXPECT_EQ(HighlightedRow(), c.highlighted);
  });
}

// A key typed while the mouse's choice was being carried out is handled in the same pass: a
// choice key carries out its choice too before the submenu closes.
TEST_F(Submenu, AKeyWaitingAfterAMouseChoiceIsStillHandled) {
  OpenWithInput(1, {{30, 6}}, "1Z");
  EXPECT_EQ(Piano(), "bright");
  EXPECT_EQ(ReadFile(dirs.backup + "/PIANO.pat"), "factory");
  EXPECT_EQ(ConsoleQueuedKeys(), 1u);
}

// Choices past the 25th have no key: their key cell is blank, and Down, Enter and the mouse still
// reach them. Choices 11 on carry letters, typed in either case.
TEST_F(Submenu, ChoicesBeyondTheKeysAreReachedByArrowsAndMouse) {
  std::string title = "#*Many", data = "Grand*PIANO";
  for (int j = 1; j <= 30; ++j) title += "*c" + std::to_string(j);
  // Choice j acts through field j of a data line: C<j> here.
  for (int k = 2; k <= 30; ++k) data += "*C" + std::to_string(k);
  dirs.Inifile('0', title + "\n" + data + "\n");
  for (int j : {12, 25, 26, 30}) {
    Collect("C" + std::to_string(j) + ".pat", "choice " + std::to_string(j));
  }
  Open(1);
  EXPECT_EQ(RowText(5 + 25, 20, 28), "║ O - c25");
  EXPECT_EQ(RowText(5 + 26, 20, 28), "║   - c26");
  EXPECT_EQ(RowText(5 + 32, 20, 30), "║ X - Exit ");

  const std::string down26 = Repeat(kDown, 25);
  struct Case {
    const char* name;
    std::string keys;
    std::vector<Cell> click;
    std::string piano;
  };
  ForEachCase(std::vector<Case>{{"b", "b", {}, "choice 12"},
                                {"O", "O", {}, "choice 25"},
                                {"Down to 26, Enter", down26 + "\r", {}, "choice 26"},
                                {"click on 30", "", {{40, 5 + 30}}, "choice 30"}},
              [&](const Case& c) {
                OpenWithInput(1, c.click, c.keys);
                EXPECT_EQ(Piano(), c.piano);
              });
}

// Menu 25 with 20 choices would end on line 53 of 50: the box moves up until its bottom edge is on
// the last line, and its rows move with it, for the painters and the pointer alike.
TEST_F(Submenu, ABoxPastTheLastLineMovesUp) {
  for (int i = 0; i < 24; ++i) dirs.Inifile(MenuKeys[i], "#*Menu\n");
  std::string title = "#*Tall", data = "Grand*PIANO";
  for (int j = 1; j <= 20; ++j) title += "*c" + std::to_string(j);
  for (int k = 2; k <= 20; ++k) data += k == 19 ? "*BRIGHT" : k == 20 ? "*SOFT" : "*_";
  dirs.Inifile('O', title + "\n" + data + "\n");
  StartMenus(dirs);
  DrawMainMenu();
  Reopen(25);
  EXPECT_EQ(RowText(25, 20, 27), "╔══════«");
  EXPECT_EQ(RowText(27, 20, 27), "║ 0 - c1");
  EXPECT_EQ(RowText(46, 20, 28), "║ J - c20");
  EXPECT_EQ(RowText(48, 20, 29), "║ X - Exit");
  EXPECT_EQ(RowText(50, 20, 21), "╚═");
  EXPECT_EQ(HighlightedLine(22, 25), 27);

  const std::string down = Repeat(kDown, 19);
  struct Case {
    const char* name;
    std::string keys;
    std::vector<Cell> click;
    std::string piano;
    int highlightedLine;
  };
  ForEachCase(std::vector<Case>{{"Down to 20, Enter", down + "\r", {}, "soft", 46},
                                {"J", "J", {}, "soft", 27},
                                {"click on 19", "", {{40, 45}}, "bright", 45},
                                {"click on Exit", "", {{40, 48}}, "current", 48}},
              [&](const Case& c) {
                Open(25, [&c] {
                  for (const Cell& cell : c.click) QueueClick(cell);
                  QueueKeys(c.keys);
                });
                EXPECT_EQ(Piano(), c.piano);
                EXPECT_EQ(HighlightedLine(22, 25), c.highlightedLine);
              });
}

// A box taller than the screen starts on line 1 and shows 44 of its 60 choices; the window
// follows the highlight, marks which way more choices lie, and keeps the Exit row in view.
TEST_F(Submenu, ABoxTallerThanTheScreenShowsAWindowOfChoices) {
  std::string title = "#*Huge", data = "Grand*PIANO";
  for (int j = 1; j <= 60; ++j) title += "*c" + std::to_string(j);
  for (int k = 2; k <= 60; ++k) data += k == 44 ? "*SOFT" : k == 45 ? "*BRIGHT" : "*_";
  dirs.Inifile('0', title + "\n" + data + "\n");
  const std::string down44 = Repeat(kDown, 44), up44 = Repeat(kUp, 44);
  const std::string down60 = Repeat(kDown, 60);

  struct Case {
    const char* name;
    std::string keys;
    std::vector<Cell> click;
    std::string piano;
    int highlightedLine;
    std::string firstShown, lastShown;  // lines 3 and 46, columns 20 to 28
    std::string marks;                  // column 69 of lines 2 and 47
  };
  const std::vector<Case> cases = {
      {"at first", "", {}, "current", 3, "║ 0 - c1 ", "║   - c44", " \x1f"},
      {"click on line 46", "", {{40, 46}}, "soft", 46, "║ 0 - c1 ", "║   - c44", " \x1f"},
      {"Down to 45, Enter", down44 + "\r", {}, "bright", 46, "║ 1 - c2 ", "║   - c45", "\x1e\x1f"},
      {"Down to Exit", down60, {}, "current", 48, "║ G - c17", "║   - c60", "\x1e "},
      {"Down to Exit and back to 60",
       down60 + kUp,
       {},
       "current",
       46,
       "║ G - c17",
       "║   - c60",
       "\x1e "},
      {"Down to 45 and Up to 1",
       down44 + up44,
       {},
       "current",
       3,
       "║ 0 - c1 ",
       "║   - c44",
       " \x1f"},
  };
  ForEachCase(cases, [&](const Case& c) {
    OpenWithInput(1, c.click, c.keys);
    EXPECT_EQ(Piano(), c.piano);
    EXPECT_EQ(RowText(1, 20, 27), "╔══════«");
    EXPECT_EQ(RowText(3, 20, 28), c.firstShown);
    EXPECT_EQ(RowText(46, 20, 28), c.lastShown);
    EXPECT_EQ(RowText(48, 20, 29), "║ X - Exit");
    EXPECT_EQ(RowText(50, 20, 21), "╚═");
    EXPECT_EQ(std::string(1, static_cast<char>(CellCharacter(69, 2))) +
                  static_cast<char>(CellCharacter(69, 47)),
              c.marks);
    EXPECT_EQ(HighlightedLine(22), c.highlightedLine);
  });
}

}  // namespace
