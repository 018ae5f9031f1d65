// The main menu screen and the row painters, checked as cells and colours on the headless console.
#include "ui/main_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/inifile.h"
#include "platform/console/console.h"
#include "platform/console/headless.h"
#include "platform/console/pointer_driver.h"
#include "support/fixture.h"
#include "support/mouse_requests.h"
#include "support/screen.h"
#include "ui/ui_state.h"

namespace {

class MainMenuScreen : public ::testing::Test {
 protected:
  // The main menu of the Inifiles written so far, drawn with `currentRow` highlighted.
  void Draw(int16_t currentRow = 1) {
    StartMenus(dirs);
    uiState.currentRow = currentRow;
    DrawMainMenu();
  }
  // The same, of menus named by `titles`, each in an Inifile of its own key with three choices.
  void DrawWith(const std::vector<std::string>& titles, int16_t currentRow = 1) {
    for (size_t i = 0; i < titles.size(); ++i) {
      dirs.Inifile(MenuKeys[i], "#*" + titles[i] + "*Factory*Bright*Soft\nGrand*PIANO*/*_\n");
    }
    Draw(currentRow);
  }
  // Submenu `menu` as open with `choices` choices, for the submenu's row painters.
  static void AsIfSubmenuOpen(int16_t menu, int16_t choices) {
    uiState.selectedMenu = menu;
    uiState.choiceCount = choices;
  }

  TempDir root;
  PatchDirs dirs{root};
};

TEST_F(MainMenuScreen, DrawsTheBoxInTheSmallFontWithTheCurrentRowHighlighted) {
  DrawWith({"Pianos", "Organs"});
  EXPECT_EQ(ScreenBlock(1, 14, 1, 34),
            Golden({
                "                                   ..................................",
                "╔═════« Timbrex Lite Menu »═════╗  WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW.",
                "║                               ║  WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW.",
                "║ 0 - Pianos                    ║  WWHHHHHHHHHHHHHHHHHHHHHHHHHHHHHWW.",
                "║ 1 - Organs                    ║  WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW.",
                "║ S - USE ALL TIMBREX           ║  WWYYYYYYYYYYYYYYYYYYYYYYYYYYYYYWW.",
                "║ P - FOR GAMES                 ║  WWYYYYYYYYYYYYYYYYYYYYYYYYYYYYYWW.",
                "║ Q - FOR ORBITA 3.xx           ║  WWYYYYYYYYYYYYYYYYYYYYYYYYYYYYYWW.",
                "║ R - RESTORE ORIGINALS         ║  WWYYYYYYYYYYYYYYYYYYYYYYYYYYYYYWW.",
                "║                               ║  WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW.",
                "║ X - Exit                      ║  WWYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYW.",
                "║                               ║  WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW.",
                "╚═══════════════════════════════╝  WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW.",
                "                                   ..................................",
            }));
  // The 8x8 font gives 50 lines. The cursor stays where the highlighted row ended.
  EXPECT_EQ(ConsoleRows(), 50);
  EXPECT_EQ(CurrentMode(), 3 + 256);
  EXPECT_EQ(CursorColumn(), 34);
  EXPECT_EQ(CursorRow(), 4);
  EXPECT_EQ(CurrentAttribute(), 0x0F);
  const PointerDriverState& driver = PointerDriverView();
  EXPECT_EQ(driver.minX, 0);
  EXPECT_EQ(driver.maxX, 630);
  EXPECT_EQ(driver.minY, 0);
  EXPECT_EQ(driver.maxY, 390);
}

// A redraw starts from the mode the first draw left, the small font already loaded: it takes the
// mode's low byte, so the screen keeps its 50 lines and is cleared again.
TEST_F(MainMenuScreen, RedrawingStartsFromAClearedScreen) {
  DrawWith({"Pianos"});
  MoveCursor(60, 30);
  ConsoleWrite("left over");
  DrawMainMenu();
  EXPECT_EQ(ConsoleRows(), 50);
  EXPECT_EQ(CurrentMode(), 3 + 256);
  EXPECT_EQ(RowText(30, 60, 68), "         ");
}

// Each row's two forms, written over the other form each time, so a painter that leaves a cell of
// the other form behind shows here.
TEST_F(MainMenuScreen, EveryRowHasItsNormalAndHighlightedForm) {
  DrawWith({"Pianos", "Organs"});
  struct Case {
    int16_t row;
    std::string normal, highlighted;
  };
  const std::vector<Case> cases = {
      {1, "║ 0 - Pianos                    ║  WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW.",
       "║ 0 - Pianos                    ║  WWHHHHHHHHHHHHHHHHHHHHHHHHHHHHHWW."},
      {2, "║ 1 - Organs                    ║  WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW.",
       "║ 1 - Organs                    ║  WWHHHHHHHHHHHHHHHHHHHHHHHHHHHHHWW."},
      {3, "║ S - USE ALL TIMBREX           ║  WWYYYYYYYYYYYYYYYYYYYYYYYYYYYYYWW.",
       "║ S - USE ALL TIMBREX           ║  WWLLLLLLLLLLLLLLLLLLLLLLLLLLLLLWW."},
      {4, "║ P - FOR GAMES                 ║  WWYYYYYYYYYYYYYYYYYYYYYYYYYYYYYWW.",
       "║ P - FOR GAMES                 ║  WWLLLLLLLLLLLLLLLLLLLLLLLLLLLLLWW."},
      {5, "║ Q - FOR ORBITA 3.xx           ║  WWYYYYYYYYYYYYYYYYYYYYYYYYYYYYYWW.",
       "║ Q - FOR ORBITA 3.xx           ║  WWLLLLLLLLLLLLLLLLLLLLLLLLLLLLLWW."},
      {6, "║ R - RESTORE ORIGINALS         ║  WWYYYYYYYYYYYYYYYYYYYYYYYYYYYYYWW.",
       "║ R - RESTORE ORIGINALS         ║  WWLLLLLLLLLLLLLLLLLLLLLLLLLLLLLWW."},
      // The normal Exit row keeps its yellow one cell further than the bar reaches.
      {8, "║ X - Exit                      ║  WWYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYW.",
       "║ X - Exit                      ║  WWLLLLLLLLLLLLLLLLLLLLLLLLLLLLLWW."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    uiState.currentRow = c.row;
    PaintHighlight(RowKind::kMainMenu);
    EXPECT_EQ(ScreenBlock(c.row + 3, c.row + 3, 1, 34), c.highlighted + "\n");
    PaintItem(RowKind::kMainMenu);
    EXPECT_EQ(ScreenBlock(c.row + 3, c.row + 3, 1, 34), c.normal + "\n");
    EXPECT_EQ(CurrentAttribute(), 0x0F);
  }
}

TEST_F(MainMenuScreen, TitlesTooLongForTheBoxPushTheSideOut) {
  const std::string t24(24, 'a'), t25(25, 'b'), t26(26, 'c');
  DrawWith({t24, t25, t26}, 4);  // the S row, so every menu row is drawn in its normal form
  struct Case {
    int16_t row;
    std::string title;
    int normalSide, highlightedSide;  // the column of the row's closing side
  };
  for (const Case& c : std::vector<Case>{{1, t24, 33, 33}, {2, t25, 33, 34}, {3, t26, 34, 35}}) {
    SCOPED_TRACE(c.row);
    const int line = c.row + 3;
    const std::string key(1, MenuKeys[c.row - 1]);
    EXPECT_EQ(
        RowText(line, 1, c.normalSide),
        "║ " + key + " - " + c.title + std::string(c.normalSide - 7 - c.title.size(), ' ') + "║");
    uiState.currentRow = c.row;
    PaintHighlight(RowKind::kMainMenu);
    EXPECT_EQ(RowText(line, c.highlightedSide - 1, c.highlightedSide), " ║");
    EXPECT_EQ(CellAttribute(c.highlightedSide - 2, line), 0x71);
    EXPECT_EQ(CellAttribute(c.highlightedSide - 1, line), 0x1F);
    PaintItem(RowKind::kMainMenu);
    // The normal form ends sooner than the highlighted one: the highlighted side stays behind.
    EXPECT_EQ(RowText(line, c.normalSide, c.normalSide), "║");
    EXPECT_EQ(RowText(line, c.highlightedSide, c.highlightedSide), "║");
    EXPECT_EQ(CellAttribute(3, line), 0x1F);
  }
}

TEST_F(MainMenuScreen, WithoutMenusTheFixedEntriesAreRowsOneToSix) {
  Draw();
  ASSERT_EQ(MenuCount(), 0);
  EXPECT_EQ(ScreenBlock(2, 12, 1, 33),
            Golden({
                "╔═════« Timbrex Lite Menu »═════╗ WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
                "║                               ║ WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
                "║ S - USE ALL TIMBREX           ║ WWLLLLLLLLLLLLLLLLLLLLLLLLLLLLLWW",
                "║ P - FOR GAMES                 ║ WWYYYYYYYYYYYYYYYYYYYYYYYYYYYYYWW",
                "║ Q - FOR ORBITA 3.xx           ║ WWYYYYYYYYYYYYYYYYYYYYYYYYYYYYYWW",
                "║ R - RESTORE ORIGINALS         ║ WWYYYYYYYYYYYYYYYYYYYYYYYYYYYYYWW",
                "║                               ║ WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
                "║ X - Exit                      ║ WWYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYW",
                "║                               ║ WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
                "╚═══════════════════════════════╝ WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
                "                                  .................................",
            }));
}

TEST_F(MainMenuScreen, TwentyFiveMenusFitTheFiftyLineScreen) {
  std::vector<std::string> titles;
  for (char key : MenuKeys) titles.push_back(std::string("Menu ") + key);
  DrawWith(titles, 25);
  ASSERT_EQ(MenuCount(), 25);
  EXPECT_EQ(ScreenBlock(28, 37, 1, 33),
            Golden({
                "║ O - Menu O                    ║ WWHHHHHHHHHHHHHHHHHHHHHHHHHHHHHWW",
                "║ S - USE ALL TIMBREX           ║ WWYYYYYYYYYYYYYYYYYYYYYYYYYYYYYWW",
                "║ P - FOR GAMES                 ║ WWYYYYYYYYYYYYYYYYYYYYYYYYYYYYYWW",
                "║ Q - FOR ORBITA 3.xx           ║ WWYYYYYYYYYYYYYYYYYYYYYYYYYYYYYWW",
                "║ R - RESTORE ORIGINALS         ║ WWYYYYYYYYYYYYYYYYYYYYYYYYYYYYYWW",
                "║                               ║ WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
                "║ X - Exit                      ║ WWYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYW",
                "║                               ║ WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
                "╚═══════════════════════════════╝ WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
                "                                  .................................",
            }));
  EXPECT_EQ(RowText(2, 1, 33), "╔═════« Timbrex Lite Menu »═════╗");
}

// A title line of "#" alone has no name; an Inifile without any "#" line keeps its slot the same
// way, so the menu after it stays on its own key.
TEST_F(MainMenuScreen, AMenuWithoutANameShowsItsKeyAndBlanks) {
  dirs.Inifile('0', "#\n");
  dirs.Inifile('1', "Grand*PIANO*_\n");
  dirs.Inifile('2', "#*Organs*Church\n");
  Draw(4);
  EXPECT_EQ(ScreenBlock(4, 6, 1, 33),
            Golden({
                "║ 0 -                           ║ WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
                "║ 1 -                           ║ WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
                "║ 2 - Organs                    ║ WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
            }));
}

// Rows outside the row model, and the blank row, paint nothing, yet the pointer is hidden and
// shown again around them.
TEST_F(MainMenuScreen, RowsThatPaintNothingStillHideAndShowThePointer) {
  DrawWith({"Pianos", "Organs"});
  AsIfSubmenuOpen(1, 3);
  const std::string before = ScreenText();
  constexpr RowKind kMain = RowKind::kMainMenu, kSub = RowKind::kSubmenu;
  struct Case {
    RowKind kind;
    int16_t row;
  };
  for (const Case& c : std::vector<Case>{{kMain, 7},
                                         {kMain, 0},
                                         {kMain, -2},
                                         {kMain, 9},
                                         {kSub, 4},
                                         {kSub, 0},
                                         {kSub, 6},
                                         {kSub, -1}}) {
    SCOPED_TRACE(testing::Message() << (c.kind == kMain ? "main" : "submenu") << " row " << c.row);
    uiState.currentRow = c.row;
    for (bool highlighted : {false, true}) {
      RecordMouseRequests();
      highlighted ? PaintHighlight(c.kind) : PaintItem(c.kind);
      EXPECT_EQ(RecordedMouseRequests(), (std::vector<int>{2, 1}));
      EXPECT_EQ(ScreenText(), before);
      EXPECT_EQ(CurrentAttribute(), 0x0F);
    }
  }
}

// Submenu rows start in column 20 of line m + 4 + r; the highlighted form is one cell longer
// behind its text, so a text of 43 characters fits only the normal form.
TEST_F(MainMenuScreen, SubmenuRowsAndTheirLongTexts) {
  const std::string t42(42, 'd'), t43(43, 'e'), t44(44, 'f');
  dirs.Inifile('0', "#*Pianos\n");
  dirs.Inifile('1', "#*Long*" + t42 + "*" + t43 + "*" + t44 + "\n");
  Draw();
  AsIfSubmenuOpen(2, 3);
  struct Case {
    int16_t row;
    std::string text;
    int normalSide, highlightedSide;
  };
  for (const Case& c : std::vector<Case>{{1, t42, 70, 70}, {2, t43, 70, 71}, {3, t44, 71, 72}}) {
    SCOPED_TRACE(c.row);
    const int line = 2 + 4 + c.row;
    uiState.currentRow = c.row;
    PaintItem(RowKind::kSubmenu);
    const std::string key(1, MenuKeys[c.row - 1]);
    EXPECT_EQ(
        RowText(line, 20, c.normalSide),
        "║ " + key + " - " + c.text + std::string(c.normalSide - 26 - c.text.size(), ' ') + "║");
    EXPECT_EQ(ScreenAttributes(line, line).substr(19, c.normalSide - 19),
              std::string(c.normalSide - 19, 'W'));
    PaintHighlight(RowKind::kSubmenu);
    EXPECT_EQ(RowText(line, c.highlightedSide - 1, c.highlightedSide), " ║");
    EXPECT_EQ(ScreenAttributes(line, line).substr(19, c.highlightedSide - 19),
              "WW" + std::string(c.highlightedSide - 23, 'H') + "WW");
  }
  uiState.currentRow = 5;  // Exit, below the blank row 4
  PaintItem(RowKind::kSubmenu);
  EXPECT_EQ(ScreenBlock(11, 11, 20, 70),
            "║ X - Exit                                        ║ "
            "WWYYYYYYYYWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW\n");
  PaintHighlight(RowKind::kSubmenu);
  EXPECT_EQ(ScreenBlock(11, 11, 20, 70),
            "║ X - Exit                                        ║ "
            "WWLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLWW\n");
}

}  // namespace
