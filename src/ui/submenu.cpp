// The submenu: a box of choices that drops from its menu's row, with its own keyboard and mouse
// loop. It shares currentRow and lastKey with the main loop, which puts its own row back after.
#include "ui/submenu.h"

#include <string>

#include "core/exit_status.h"
#include "core/inifile.h"
#include "core/names.h"
#include "core/operations.h"
#include "mouse/mouse.h"
#include "platform/console/alt_keys.h"
#include "platform/console/console.h"
#include "platform/console/pc_codes.h"
#include "ui/drag.h"
#include "ui/main_menu.h"
#include "ui/menu_box.h"
#include "ui/progress_window.h"
#include "ui/submenu_layout.h"
#include "ui/ui_state.h"

namespace {

// Scroll marks for a window of choices, in the blank column just inside the right side.
constexpr int kMarkColumn = LastInnerColumn(kSubmenuBox);
constexpr char kMoreAbove = '\x1E';
constexpr char kMoreBelow = '\x1F';

int16_t CountChoices(int16_t menu) {
  std::string field;
  int16_t count = 0;
  while (ExtractField(MenuTable(menu), static_cast<int16_t>(count + 2), field)) ++count;
  return count;
}

void WriteAt(int line, const std::string& text) {
  MoveCursor(kSubmenuBox.column, line);
  ConsoleWrite(text);
}

// The top edge: "╔══════«", the title centred in the cells between the chevrons (one blank more
// on the left when the room left over is odd), "»══════╗".
constexpr int kTitleRule = 6;
constexpr int kTitleCells = kSubmenuBox.inner - 2 * (kTitleRule + 1);

void DrawTitleLine(int16_t menu, int line) {
  std::string title;
  ExtractField(MenuTable(menu), 1, title);
  int length = static_cast<int>(title.size());
  int left = kTitleCells / 2 - length / 2 + (length % 2 == 0 ? 1 : 0);
  int right = kTitleCells / 2 - length / 2;
  const std::string rule(kTitleRule, kHorizontal);
  MoveCursor(kSubmenuBox.column, line);
  ConsoleWrite(kTopLeft + rule + kTitleLeft);
  ConsoleWrite(" ", left);
  ConsoleWrite(title);
  ConsoleWrite(" ", right);
  ConsoleWrite(kTitleRight + rule + kTopRight);
}

void DrawScrollMarks(const SubmenuLayout& layout) {
  if (layout.shown == layout.choices) return;
  SetForeground(kWhite);
  SetBackground(kBlue);
  MoveCursor(kMarkColumn, layout.top + 1);
  ConsoleWrite(layout.first > 1 ? kMoreAbove : ' ');
  MoveCursor(kMarkColumn,
             SubmenuRowLine(layout, static_cast<int16_t>(SubmenuBlankRow(layout.choices))));
  ConsoleWrite(layout.first + layout.shown - 1 < layout.choices ? kMoreBelow : ' ');
  SetBackground(kBlack);
}

void DrawFrame(int16_t menu, int16_t choices) {
  SubmenuLayout layout = PlaceSubmenu(menu, choices, uiState.submenuScroll, ConsoleRows());
  SetForeground(kWhite);
  SetBackground(kBlue);
  DrawTitleLine(menu, layout.top);
  WriteAt(layout.top + 1, BlankBoxLine(kSubmenuBox));
  std::string text;
  for (int16_t j = layout.first; j < layout.first + layout.shown; ++j) {
    ExtractField(MenuTable(menu), static_cast<int16_t>(j + 1), text);
    MoveCursor(kSubmenuBox.column, SubmenuRowLine(layout, j));
    WriteTextRow(kSubmenuBox, RowKey(j), text, false);
  }
  // The frame's Exit row is yellow from the blank before the label; its painter's from the label.
  int exitLine = SubmenuRowLine(layout, static_cast<int16_t>(SubmenuExitRow(choices)));
  WriteAt(exitLine - 1, BlankBoxLine(kSubmenuBox));
  MoveCursor(kSubmenuBox.column, exitLine);
  ConsoleWrite(kVertical);
  SetForeground(kYellow);
  ConsoleWrite(' ');
  ConsoleWrite(kExitLabel);
  SetForeground(kWhite);
  ConsoleWrite(std::string(kSubmenuBox.inner - 1 - kExitLabel.size(), ' ') + kVertical);
  WriteAt(exitLine + 1, BlankBoxLine(kSubmenuBox));
  WriteAt(exitLine + 2, BottomEdgeLine(kSubmenuBox));
  DrawScrollMarks(layout);
  SetBackground(kBlack);
}

// Moves the highlight to `row`; a choice outside the window scrolls the window to it first.
void MoveHighlight(int16_t row) {
  PaintItem(RowKind::kSubmenu);
  uiState.currentRow = row;
  SubmenuLayout layout = OpenSubmenuLayout();
  int16_t scroll = ScrollToShow(layout, row);
  if (scroll != layout.first - 1) {
    uiState.submenuScroll = scroll;
    layout = OpenSubmenuLayout();
    for (int16_t j = layout.first; j < layout.first + layout.shown; ++j) {
      uiState.currentRow = j;
      PaintItem(RowKind::kSubmenu);
    }
    uiState.currentRow = row;
    DrawScrollMarks(layout);
  }
  PaintHighlight(RowKind::kSubmenu);
}

// The line under the pointer is PointerY div 8 + 1; in a box standing where it drops from its
// menu row that makes mouseRow = PointerY div 8 - 3 - m.
void TrackPointer() {
  SubmenuLayout layout = OpenSubmenuLayout();
  uiState.mouseRow = SubmenuRowAtLine(layout, PointerLine());
  uiState.mouseCol = static_cast<int16_t>(PointerColumn());
}

void ApplyChoice(int16_t menu, int16_t choice) {
  const int passedOverBefore = PassedOverInRun();
  ApplyInifile(MenuKeys[menu - 1], choice);
  ConfirmPassedOverSince(passedOverBefore);
}

bool MouseStep(int16_t menu, int16_t choices) {
  if (!DragButtonDown()) return false;
  uiState.lastMouseRow = kNoMouseRow;
  do {
    TrackPointer();
    bool onRow = (uiState.mouseRow >= 1 && uiState.mouseRow <= choices) ||
                 uiState.mouseRow == SubmenuExitRow(choices);
    if (PointerOverBar(kSubmenuBox, uiState.mouseCol) && uiState.mouseRow != uiState.lastMouseRow &&
        onRow) {
      uiState.lastMouseRow = uiState.mouseRow;
      PaintItem(RowKind::kSubmenu);
      uiState.currentRow = uiState.mouseRow;
      PaintHighlight(RowKind::kSubmenu);
    }
    if (KeyEndsDrag()) return false;
  } while (!ButtonUp(1));
  TrackPointer();
  if (PointerOverBar(kSubmenuBox, uiState.mouseCol) && uiState.mouseRow >= 1) {
    if (uiState.mouseRow <= choices) {
      ApplyChoice(menu, uiState.mouseRow);
      return true;
    }
    if (uiState.mouseRow == SubmenuExitRow(choices)) return true;
  }
  return false;
}

bool KeyboardStep(int16_t menu, int16_t choices) {
  if (!KeyWaiting()) return false;
  bool done = false;
  uiState.lastKey = static_cast<uint8_t>(UpperCaseChar(static_cast<char>(ReadKeyCode())));
  int p = MenuKeyNumber(static_cast<char>(uiState.lastKey));
  if (uiState.lastKey == kEnter) p = uiState.currentRow;
  if (p >= 1 && p <= choices) {
    ApplyChoice(menu, static_cast<int16_t>(p));
    done = true;
  }
  if (p == SubmenuExitRow(choices) || uiState.lastKey == kEsc) done = true;
  // The screen drawn anew as it stands, as F1 and Ctrl+L do in the main menu.
  if (uiState.lastKey == kCtrlL) ConsoleRepaint();
  if (uiState.lastKey == 0) {
    uiState.lastKey = ReadKeyCode();
    if (uiState.lastKey == kUp || uiState.lastKey == kDown) {
      const int16_t row = RowAfterStep(uiState.currentRow, uiState.lastKey == kUp ? -1 : 1,
                                       SubmenuBlankRow(choices), SubmenuExitRow(choices));
      if (row != uiState.currentRow) MoveHighlight(row);
    } else if (uiState.lastKey == kLeft) {
      done = true;
    } else if (uiState.lastKey == kF1) {
      ConsoleRepaint();
    } else if (const uint8_t key = AltChordKey(uiState.lastKey)) {
      // The DOS program ignored Alt chords. A terminal sends one as Esc and its key, and GNU
      // screen, which holds a lone Esc while pointer reports are on, sends Esc pressed before a
      // key as that same pair; so a chord acts as Esc and then its key, and Esc, 2 closes the
      // submenu and opens menu 2 under screen as in any other terminal.
      UnreadKey(key);
      done = true;
    }
  }
  return done;
}

}  // namespace

void RunSubmenu(int16_t menu) {
  uiState.currentRow = 1;
  uiState.submenuScroll = 0;
  bool done = false;
  int16_t choices = CountChoices(menu);
  // The painters place rows by selectedMenu and choiceCount; the frame is drawn before
  // choiceCount is set, so it is placed from the count directly.
  DrawFrame(menu, choices);
  uiState.choiceCount = choices;
  PaintHighlight(RowKind::kSubmenu);
  do {
    if (MouseStep(menu, choices)) done = true;
    if (KeyboardStep(menu, choices)) done = true;
    // X closes the submenu through lastKey, whichever loop read it: a Shift+F5 (whose second
    // value, 88, is the code of X) read in the main menu closes a submenu opened with the mouse
    // right after.
  } while (!done && uiState.lastKey != kExitKey);
  uiState.lastKey = ' ';
}
