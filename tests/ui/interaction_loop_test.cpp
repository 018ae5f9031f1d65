// The main menu's interaction loop driven by queued keys and pointer events on the headless
// console, with the patch files checked on disk after each run.
#include "ui/interaction_loop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/exit_status.h"
#include "core/inifile.h"
#include "core/operations.h"
#include "core/places.h"
#include "display/video.h"
#include "platform/console/backend.h"
#include "platform/console/console.h"
#include "platform/console/headless.h"
#include "platform/console/pc_start.h"
#include "platform/console/pointer_driver.h"
#include "support/fixture.h"
#include "support/headless_watcher.h"
#include "support/mouse_requests.h"
#include "support/screen.h"
#include "support/table.h"
#include "ui/progress_window.h"
#include "ui/ui_state.h"

namespace {

const std::string kUp("\0H", 2), kDown("\0P", 2), kLeft("\0K", 2), kRight("\0M", 2), kF1("\0;", 2),
    kShiftF5("\0X", 2), kAlt1("\0x", 2), kAltX("\0-", 2);

struct Patch {
  std::string name, installed, backup;
};
const std::vector<Patch> kPatches = {{"PIANO", "current", "factory"},
                                     {"ORGAN", "old", ""},
                                     {"GUITAR", "game", "orig"},
                                     {"BASS", "game", "orig"},
                                     {"DRUMS", "game", "orig"}};

// Two menus (rows 1 and 2), S, P, Q, R on rows 3 to 6, the blank row 7 and Exit on row 8; row r on
// line r + 3, the highlight bar in columns 3 to 31. Every operation leaves its own mark on the
// installed patches:
//   menu Pianos: PIANO becomes factory (choice 1), bright (2) or soft (3);
//   S installs ORGAN from the collection; P puts GUITAR back; Q puts GUITAR and BASS back;
//   R puts every backup back: PIANO, GUITAR, BASS and DRUMS.
struct Collection {
  explicit Collection(int menus = 2) {
    if (menus >= 1) dirs.Inifile('0', "#*Pianos*Factory*Bright*Soft\nGrand*PIANO*BRIGHT*SOFT\n");
    if (menus >= 2) dirs.Inifile('1', "#*Organs*Church\nPipe*ORGAN*_\n");
    dirs.Inifile('P', "#*Games\nGames*GUITAR\n");
    dirs.Inifile('Q', "#*Orbita\nOrbita*BASS\n");
    // The collection's stamps differ from the installed patches' (made just now), which would
    // otherwise count as installed already, being of the same size in records.
    for (const auto& [name, contents] : {std::pair{"BRIGHT", "bright"}, std::pair{"SOFT", "soft"},
                                         std::pair{"ORGAN", "brand new"}}) {
      dirs.CollectionPatch(std::string(name) + ".pat", contents);
      SetMtime(dirs.collection + "/" + name + ".pat", 1100000000);
    }
    MakeDirs(dirs.backup);
    for (const Patch& patch : kPatches) {
      dirs.InstalledPatch(patch.name + ".pat", patch.installed);
      if (!patch.backup.empty()) WriteFile(dirs.backup + "/" + patch.name + ".pat", patch.backup);
    }
  }

  // The installed patches that differ from how the test began, as "NAME:contents ...".
  std::string Changes() const {
    std::string changes;
    for (const Patch& patch : kPatches) {
      const std::string now = ReadFile(dirs.midi + "/" + patch.name + ".pat");
      if (now != patch.installed) changes += (changes.empty() ? "" : " ") + patch.name + ":" + now;
    }
    return changes;
  }

  TempDir root;
  PatchDirs dirs{root};
};

int HighlightedRow() {
  const int line = HighlightedLine(3);
  return line == 0 ? 0 : line - 3;
}

// The pointer is hidden and shown in strict alternation, and hidden once the loop is left.
void ExpectPointerAlternated() {
  EXPECT_LE(MostHidesOutstanding(), 1);
  EXPECT_EQ(PointerDriverView().hidesOutstanding, 1);
  EXPECT_FALSE(PointerDriverView().visible);
}

struct Case {
  const char* name;
  std::vector<Cell> drag;  // pointer events first, when there are any
  std::string keys;
  std::string changes;
  size_t keysLeft;  // keys still unread when the loop returned
  int highlighted;
};

void RunCases(const std::vector<Case>& cases, int menus = 2) {
  ForEachCase(cases, [menus](const Case& c) {
    Collection collection(menus);
    StartMenus(collection.dirs);
    if (!c.drag.empty()) QueueDrag(c.drag);
    QueueKeys(c.keys);
    InteractionLoop();
    EXPECT_EQ(collection.Changes(), c.changes);
    EXPECT_EQ(ConsoleQueuedKeys(), c.keysLeft);
    EXPECT_EQ(HighlightedRow(), c.highlighted);
    ExpectPointerAlternated();
  });
}

// Every key of the main menu's table. A "Z" follows the keys: it stays unread when they left the
// loop, and is read (doing nothing) when they did not, the end of the input leaving after it.
TEST(InteractionLoop, EveryKeyOfTheMainMenu) {
  const std::string toExit = Repeat(kDown, 6);
  RunCases({
      {"menu key, then choice 2", {}, "01Z", "PIANO:bright", 0, 1},
      {"second menu, closed with Esc", {}, "1\x1bZ", "", 0, 2},
      {"key beyond the last menu", {}, "2Z", "", 0, 1},
      {"letter key beyond the last menu", {}, "oZ", "", 0, 1},
      {"Enter on a menu row", {}, "\r2Z", "PIANO:soft", 0, 1},
      {"Enter on the S row", {}, kDown + kDown + "\rZ", "ORGAN:brand new", 0, 3},
      {"Enter on the Exit row", {}, toExit + "\rZ", "", 1, 8},
      {"Esc", {}, "\x1bZ", "", 1, 1},
      {"X", {}, "XZ", "", 1, 1},
      {"x", {}, "xZ", "", 1, 1},
      {"S", {}, "SZ", "ORGAN:brand new", 0, 3},
      {"s", {}, "sZ", "ORGAN:brand new", 0, 3},
      {"P", {}, "PZ", "GUITAR:orig", 0, 4},
      {"p", {}, "pZ", "GUITAR:orig", 0, 4},
      {"Q", {}, "QZ", "GUITAR:orig BASS:orig", 0, 5},
      {"q", {}, "qZ", "GUITAR:orig BASS:orig", 0, 5},
      {"R", {}, "RZ", "PIANO:factory GUITAR:orig BASS:orig DRUMS:orig", 0, 6},
      {"r", {}, "rZ", "PIANO:factory GUITAR:orig BASS:orig DRUMS:orig", 0, 6},
      {"Up at row 1", {}, kUp + "Z", "", 0, 1},
      {"Down to the R row", {}, Repeat(kDown, 5) + "Z", "", 0, 6},
      {"Down from R over the blank row", {}, toExit + "Z", "", 0, 8},
      {"Down at Exit", {}, toExit + kDown + "Z", "", 0, 8},
      {"Up from Exit over the blank row", {}, toExit + kUp + "Z", "", 0, 6},
      {"Right on a menu row", {}, kRight + "1Z", "PIANO:bright", 0, 1},
      // Right opens nothing there, so the P after it reaches the main menu.
      {"Right on the S row", {}, kDown + kDown + kRight + "PZ", "GUITAR:orig", 0, 4},
      {"Left", {}, kLeft + "Z", "", 0, 1},
      {"Shift+F5", {}, kShiftF5 + "Z", "", 0, 1},
      {"another character", {}, "#Z", "", 0, 1},
      // A submenu closed by X, Esc or Left gives the main menu back, and the loop goes on.
      {"X closes only the submenu", {}, "0XSZ", "ORGAN:brand new", 0, 3},
      {"Esc closes only the submenu", {}, "0\x1bSZ", "ORGAN:brand new", 0, 3},
      {"Left closes only the submenu", {}, "0" + kLeft + "SZ", "ORGAN:brand new", 0, 3},
      // An Alt chord is Esc and its key as a terminal sends it: in a submenu the two keys, in the
      // main menu nothing (Esc would leave).
      {"Alt+1 in the main menu", {}, kAlt1 + "Z", "", 0, 1},
      {"Alt+1 in a submenu closes it and opens menu 1", {}, "0" + kAlt1 + "Z", "", 0, 2},
      {"Alt+X in a submenu closes it and leaves", {}, "0" + kAltX + "Z", "", 1, 1},
  });
}

// An operation that passed a patch over says how many in its window and waits for a key before
// the main menu comes back: the key after the choice is that key, not a menu key (R would restore
// every backup). An operation without refusals does not wait.
TEST(InteractionLoop, PassedOverPatchesHoldTheWindowUntilAKey) {
  struct WaitCase {
    const char* name;
    char inifile;
    const char* text;
    std::string keys;
    std::string changes;
  };
  const std::vector<WaitCase> cases = {
      {"P with an unsafe line", 'P', "#*Games\nGames*GUITAR\nx*..\\evil\n", "PR", "GUITAR:orig"},
      {"a choice with two unsafe lines", '0',
       "#*Pianos*Factory*Bright\nx*a\\b*_\nGrand*PIANO*c:x\n", "01R", ""},
      {"P without refusals", 'P', "#*Games\nGames*GUITAR\n", "PR",
       "PIANO:factory GUITAR:orig BASS:orig DRUMS:orig"},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    Collection collection;
    collection.dirs.Inifile(c.inifile, c.text);
    StartMenus(collection.dirs);
    QueueKeys(c.keys);
    InteractionLoop();
    EXPECT_EQ(collection.Changes(), c.changes);
  }
}

// The count stands on the window's last inner row while the key is awaited.
TEST(InteractionLoop, TheWaitSaysHowManyPatchesWereNotChanged) {
  Collection collection;
  collection.dirs.Inifile('0', "#*Pianos*Factory*Bright\nx*a\\b*_\nGrand*PIANO*c:x\n");
  StartMenus(collection.dirs);
  const int before = PassedOverInRun();
  ApplyInifile('0', 2);
  QueueKeys("Z");
  ConfirmPassedOverSince(before);
  EXPECT_EQ(RowText(13, 10, 49), "║ 2 patches not changed: press a key   ║");
  EXPECT_EQ(ConsoleQueuedKeys(), 0u);
}

// With no menus the S row is row 1: highlighted first, Enter runs S, no menu key opens anything.
TEST(InteractionLoop, WithoutMenusTheSRowComesFirst) {
  RunCases(
      {
          {"at first", {}, "Z", "", 0, 1},
          {"Up at the S row", {}, kUp + "Z", "", 0, 1},
          {"menu key", {}, "0Z", "", 0, 1},
          {"Enter", {}, "\rZ", "ORGAN:brand new", 0, 1},
          {"Down to Exit over the blank row", {}, Repeat(kDown, 4) + "Z", "", 0, 6},
          {"Enter on Exit", {}, Repeat(kDown, 4) + "\rZ", "", 1, 6},
      },
      0);
}

// Every mouse action of the main menu's table. Two "Z" follow the pointer events: the keyboard
// step of the pass in which the mouse left the loop reads one of them.
TEST(InteractionLoop, EveryMouseActionOfTheMainMenu) {
  RunCases({
      {"release on a menu row", {{10, 4}}, "1ZZ", "PIANO:bright", 0, 1},
      {"release on the second menu row", {{10, 5}}, "\x1bZZ", "", 0, 2},
      {"release on S", {{10, 6}}, "ZZ", "ORGAN:brand new", 0, 3},
      {"release on P", {{10, 7}}, "ZZ", "GUITAR:orig", 0, 4},
      {"release on Q", {{10, 8}}, "ZZ", "GUITAR:orig BASS:orig", 0, 5},
      {"release on R", {{10, 9}}, "ZZ", "PIANO:factory GUITAR:orig BASS:orig DRUMS:orig", 0, 6},
      {"release on the blank row", {{10, 10}}, "ZZ", "", 0, 1},
      {"release on Exit", {{10, 11}}, "ZZ", "", 1, 8},
      {"release below the box", {{10, 13}}, "ZZ", "", 0, 1},
      {"release on the line above row 1", {{10, 3}}, "ZZ", "", 0, 1},
      {"column 2", {{2, 6}}, "ZZ", "", 0, 1},
      {"column 3", {{3, 6}}, "ZZ", "ORGAN:brand new", 0, 3},
      {"column 31", {{31, 6}}, "ZZ", "ORGAN:brand new", 0, 3},
      {"column 32", {{32, 6}}, "ZZ", "", 0, 1},
      {"drag from row 1 over the blank row to Exit",
       {{10, 4}, {10, 9}, {10, 10}, {10, 11}},
       "ZZ",
       "",
       1,
       8},
      {"drag from row 1 to the blank row", {{10, 4}, {10, 10}}, "ZZ", "", 0, 1},
      {"drag from row 1 to row 2", {{10, 4}, {10, 5}}, "\x1bZZ", "", 0, 2},
      {"press outside the columns, release on P",
       {{1, 5}, {10, 6}, {10, 7}},
       "ZZ",
       "GUITAR:orig",
       0,
       4},
      {"press on S, release outside the columns", {{10, 6}, {40, 6}}, "ZZ", "", 0, 3},
  });
}

// What the release acts on is read after it: a release on a menu row opens the menu that the drag
// highlighted, one on an entry's row runs that entry. Every press tracks afresh, so it highlights
// the first row it meets even when the press before it ended on that row.
TEST(InteractionLoop, TheReleaseActsWhereThePointerIsAndEachPressTracksAfresh) {
  struct PointerCase {
    const char* name;
    std::function<void()> queue;
    std::string changes;
    int highlighted;
  };
  const std::vector<PointerCase> cases = {
      {"held on menu 1, read on menu 2",
       [] {
         QueueDragThenMove({{10, 4}}, {10, 5});
         QueueKeys("1ZZ");
       },
       "PIANO:bright", 1},
      {"held on S, read on menu 1",
       [] {
         QueueDragThenMove({{10, 6}}, {10, 4});
       },
       "", 3},
      {"held on menu 1, read on S",
       [] {
         QueueDragThenMove({{10, 4}}, {10, 6});
       },
       "ORGAN:brand new", 1},
      {"a press on the row where the one before ended",
       [] {
         QueueDrag({{10, 4}, {40, 4}});
         QueueKeys(kDown);
         QueueClick({10, 4});
         QueueKeys("1ZZ");
       },
       "PIANO:bright", 1},
  };
  ForEachCase(cases, [](const PointerCase& c) {
    Collection collection;
    StartMenus(collection.dirs);
    c.queue();
    InteractionLoop();
    EXPECT_EQ(collection.Changes(), c.changes);
    EXPECT_EQ(HighlightedRow(), c.highlighted);
    ExpectPointerAlternated();
  });
}

// A terminal can lose a release report. A key pressed while the button still counts as held ends
// the drag without choosing the row under the pointer, and is then handled as any key is.
TEST(InteractionLoop, AKeyEndsADragWhoseReleaseWasLost) {
  struct LostReleaseCase {
    const char* name;
    std::vector<Cell> drag;
    std::string keys;
    std::string changes;
    int highlighted;
  };
  const std::vector<LostReleaseCase> cases = {
      {"held on S, then P", {{10, 6}}, "PZ", "GUITAR:orig", 4},
      {"dragged from menu 1 to R, then Up",
       {{10, 4}, {10, 9}},
       kUp + "\rZ",
       "GUITAR:orig BASS:orig",
       5},
      {"held on menu 1, then its key and choice 2", {{10, 4}}, "01Z", "PIANO:bright", 1},
  };
  ForEachCase(cases, [](const LostReleaseCase& c) {
    Collection collection;
    StartMenus(collection.dirs);
    QueueDragWithoutRelease(c.drag);
    QueueKeys(c.keys);
    InteractionLoop();
    EXPECT_EQ(collection.Changes(), c.changes);
    EXPECT_EQ(HighlightedRow(), c.highlighted);
    ExpectPointerAlternated();
  });
}

// A backend that notes the highlighted main-menu row at every pause, the headless one doing the
// rest. A missing Inifile pauses its operation with the main menu still beside the progress window.
std::vector<int> highlightedAtPauses;
class PauseWatcher : public HeadlessWatcher {
 public:
  PauseWatcher() : HeadlessWatcher(true) {}
  const char* Name() const override { return "pause watcher"; }
  void Sleep(int milliseconds) override {
    highlightedAtPauses.push_back(HighlightedRow());
    HeadlessWatcher::Sleep(milliseconds);
  }
};

// The highlight moves to the row of the key typed before that row's menu opens or its entry runs.
TEST(InteractionLoop, TheHighlightMovesBeforeTheMenuOpensOrTheEntryRuns) {
  struct PauseCase {
    const char* name;
    std::string keys;
    std::vector<char> missing;  // Inifiles taken away once the menus are found
    std::vector<int> highlighted;
  };
  for (const PauseCase& c : std::vector<PauseCase>{{"P", "PZ", {'P'}, {4}},
                                                   {"q", "qZ", {'P', 'Q'}, {5, 5}},
                                                   {"menu key 1, choice 1", "10Z", {'1'}, {2}}}) {
    SCOPED_TRACE(c.name);
    Collection collection;
    StartPcConsole(std::make_unique<PauseWatcher>(), 25);
    RecordMouseRequests();
    VideoStartup();
    SetDirectories(collection.dirs.collection, collection.dirs.sound);
    ResetUiState();
    DiscoverMenus();
    for (char key : c.missing) {
      std::remove((collection.dirs.tonedex + "/" + key + "pats.ini").c_str());
    }
    highlightedAtPauses.clear();
    QueueKeys(c.keys);
    InteractionLoop();
    EXPECT_EQ(highlightedAtPauses, c.highlighted);
    EXPECT_EQ(collection.Changes(), "");
  }
}

// Keys typed while an operation that the mouse started was running are handled in the keyboard
// step of the same pass; after a release on Exit a waiting menu key still opens its submenu, and
// the loop ends after it.
TEST(InteractionLoop, KeysWaitingWhenTheMouseActs) {
  RunCases({
      {"S by mouse, P waiting", {{10, 6}}, "PZZ", "ORGAN:brand new GUITAR:orig", 0, 4},
      {"Exit by mouse, menu key and choice waiting", {{10, 11}}, "01ZZ", "PIANO:bright", 2, 1},
  });
}

// A Shift+F5 leaves 88, the code of X, in lastKey, and a submenu opened with the mouse right after
// closes at the end of its first pass. A pointer report with no button pending keeps the keyboard
// step of that pass from reading anything; the click on S after it then reaches the main menu
// only when the submenu has closed by itself.
TEST(InteractionLoop, AShiftF5ReadInTheMainMenuClosesTheNextSubmenu) {
  struct CarryCase {
    const char* name;
    std::string key;
    std::string changes;
  };
  for (const CarryCase& c : std::vector<CarryCase>{{"Shift+F5", kShiftF5, "ORGAN:brand new"},
                                                   {"Left, for comparison", kLeft, ""}}) {
    SCOPED_TRACE(c.name);
    Collection collection;
    StartMenus(collection.dirs);
    QueueKeys(c.key);
    QueueClick({10, 4});
    QueuePointerAtCell(10, 4, 0);
    QueueClick({10, 6});
    InteractionLoop();
    EXPECT_EQ(collection.Changes(), c.changes);
    ExpectPointerAlternated();
  }
}

// F1 draws the main menu anew. A 25-character title leaves its highlighted side in column 34 when
// the highlight moves away; only a redraw clears it.
TEST(InteractionLoop, F1DrawsTheMainMenuAnew) {
  struct F1Case {
    std::string keys;
    std::string column34;
  };
  for (const F1Case& c : std::vector<F1Case>{{kDown, "║"}, {kDown + kF1, " "}}) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    Collection collection;
    collection.dirs.Inifile('0', "#*" + std::string(25, 'b') + "*One\n");
    StartMenus(collection.dirs);
    QueueKeys(c.keys);
    InteractionLoop();
    EXPECT_EQ(RowText(4, 34, 34), c.column34);
    EXPECT_EQ(HighlightedRow(), 2);
    ExpectPointerAlternated();
  }
}

// The loop starts the mouse afresh, shows the pointer and draws the menu before the first key.
TEST(InteractionLoop, StartsTheMouseAndLeavesThePointerHidden) {
  Collection collection;
  StartMenus(collection.dirs);
  InteractionLoop();
  const std::vector<int>& calls = RecordedMouseRequests();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(std::vector<int>(calls.begin(), calls.begin() + 4), (std::vector<int>{0, 7, 8, 4}));
  EXPECT_EQ(calls[4], 1);
  EXPECT_EQ(calls.back(), 2);
  EXPECT_EQ(uiState.exitFlag, true);
  EXPECT_EQ(RowText(2, 1, 33), "╔═════« Timbrex Lite Menu »═════╗");
  ExpectPointerAlternated();
}

}  // namespace
