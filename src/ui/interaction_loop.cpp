// The main menu's interaction loop: the interactive program. It polls the mouse and the keyboard
// in turn without waiting, as the DOS program did. While the left button is held the keyboard is
// only looked at for a key that ends the drag (ui/drag.h).
#include "ui/interaction_loop.h"

#include "core/exit_status.h"
#include "core/fixed_entries.h"
#include "core/inifile.h"
#include "core/names.h"
#include "core/operations.h"
#include "mouse/mouse.h"
#include "platform/console/console.h"
#include "platform/console/pc_codes.h"
#include "ui/drag.h"
#include "ui/main_menu.h"
#include "ui/main_menu_layout.h"
#include "ui/menu_box.h"
#include "ui/progress_window.h"
#include "ui/submenu.h"
#include "ui/ui_state.h"

namespace {

void OpenMenu(int16_t menu) {
  uiState.selectedMenu = menu;
  RunSubmenu(menu);
  uiState.currentRow = uiState.selectedMenu;
  DrawMainMenu();
}

// The operation's window is drawn over the menu, which is drawn again after it.
void RunEntry(const FixedEntry& entry) {
  const int passedOverBefore = PassedOverInRun();
  RunFixedEntry(entry);
  ConfirmPassedOverSince(passedOverBefore);
  DrawMainMenu();
}

// Enter or a click on a row below the menus: a fixed entry runs, Exit ends the loop.
void ChooseRowBelowMenus(int row) {
  if (const FixedEntry* entry = FixedEntryAtRow(row)) {
    RunEntry(*entry);
  } else if (row == MainMenuExitRow()) {
    uiState.exitFlag = true;
  }
}

// F1, and Ctrl+L as in other full-screen programs: the menu drawn anew, and every cell of the
// screen with it, whatever another program wrote over them.
void RedrawMainMenu() {
  ConsoleRepaint();
  DrawMainMenu();
}

void MoveHighlight(int16_t row) {
  PaintItem(RowKind::kMainMenu);
  uiState.currentRow = row;
  PaintHighlight(RowKind::kMainMenu);
}

void TrackPointer() {
  uiState.mouseRow = static_cast<int16_t>(PointerLine() - kMainMenuLineOfRowZero);
  uiState.mouseCol = static_cast<int16_t>(PointerColumn());
}

bool InHighlightBar() {
  return PointerOverBar(kMainMenuBox, uiState.mouseCol);
}

void MouseStep() {
  if (!DragButtonDown()) return;
  int menus = MenuCount();
  uiState.lastMouseRow = kNoMouseRow;
  do {
    TrackPointer();
    if (InHighlightBar() && uiState.mouseRow != uiState.lastMouseRow &&
        MainMenuRowSelectable(uiState.mouseRow)) {
      uiState.lastMouseRow = uiState.mouseRow;
      MoveHighlight(uiState.mouseRow);
    }
    if (KeyEndsDrag()) return;
  } while (!ButtonUp(1));
  TrackPointer();
  if (!InHighlightBar() || uiState.mouseRow < 1) return;
  if (uiState.mouseRow <= menus) {
    // The drag has brought the highlight under the pointer; it is the highlighted row that opens.
    if (uiState.currentRow >= 1 && uiState.currentRow <= menus) OpenMenu(uiState.currentRow);
    return;
  }
  ChooseRowBelowMenus(uiState.mouseRow);
}

void ExtendedKey() {
  int menus = MenuCount();
  uiState.lastKey = ReadKeyCode();
  switch (uiState.lastKey) {
    case kUp:
    case kDown: {
      const int16_t row = RowAfterStep(uiState.currentRow, uiState.lastKey == kUp ? -1 : 1,
                                       MainMenuBlankRow(), MainMenuExitRow());
      if (row != uiState.currentRow) MoveHighlight(row);
      break;
    }
    case kF1:
      RedrawMainMenu();
      break;
    case kRight:
      if (uiState.currentRow <= menus) OpenMenu(uiState.currentRow);
      break;
    default:
      break;
  }
}

// Each step looks at lastKey as the steps before it left it: a submenu opened by a menu key or by
// Enter comes back with a space there, so the key that closed it does nothing more in this pass.
void KeyboardStep() {
  if (!KeyWaiting()) return;
  int menus = MenuCount();
  uiState.lastKey = static_cast<uint8_t>(UpperCaseChar(static_cast<char>(ReadKeyCode())));
  int p = MenuKeyNumber(static_cast<char>(uiState.lastKey));
  if (p >= 1 && p <= menus) {
    MoveHighlight(static_cast<int16_t>(p));
    OpenMenu(static_cast<int16_t>(p));
  }
  if (uiState.lastKey == kEnter) {
    if (uiState.currentRow <= menus) OpenMenu(uiState.currentRow);
    ChooseRowBelowMenus(uiState.currentRow);
  }
  if (uiState.lastKey == kEsc) uiState.exitFlag = true;
  if (const FixedEntry* entry = FindFixedEntry(static_cast<char>(uiState.lastKey))) {
    MoveHighlight(FixedEntryRow(*entry));
    RunEntry(*entry);
  }
  if (uiState.lastKey == kExitKey) uiState.exitFlag = true;
  if (uiState.lastKey == kCtrlL) RedrawMainMenu();
  if (uiState.lastKey == 0) ExtendedKey();
}

}  // namespace

void InteractionLoop() {
  MouseInit();
  ShowPointer();
  DrawMainMenu();
  uiState.exitFlag = false;
  do {
    MouseStep();
    KeyboardStep();
  } while (!uiState.exitFlag);
  HidePointer();
}
