// The main menu's interaction loop: the interactive program. It polls the mouse and the keyboard
// in turn without waiting, as the DOS program did. While the left button is held the keyboard is
// only looked at for a key that ends the drag (ui/drag.h).
#include "core/exit_status.h"
#include "core/fixed_entries.h"
#include "core/inifile.h"
#include "core/names.h"
#include "core/operations.h"
#include "mouse/mouse.h"
#include "platform/console/console.h"
#include "platform/console/pc_codes.h"
#include "ui/drag.h"
#include "ui/main_menu_layout.h"
#include "ui/menus.h"
#include "ui/ui_state.h"

namespace {

void OpenMenu(int16_t menu) {
  SelectedMenu = menu;
  RunSubmenu(menu);
  CurrentRow = SelectedMenu;
  DrawMainMenu();
}

// The operation's window is drawn over the menu, which is drawn again after it.
void RunEntry(const FixedEntry& entry) {
  const int passedOverBefore = PassedOverInRun();
  entry.run();
  ConfirmPassedOverSince(passedOverBefore);
  DrawMainMenu();
}

// Enter or a click on a row below the menus: a fixed entry runs, Exit ends the loop.
void ChooseRowBelowMenus(int row) {
  if (const FixedEntry* entry = FixedEntryAtRow(row)) {
    RunEntry(*entry);
  } else if (row == MainMenuExitRow()) {
    ExitFlag = true;
  }
}

void MoveHighlight(int16_t row) {
  PaintItem(1);
  CurrentRow = row;
  PaintHighlight(1);
}

void TrackPointer() {
  MouseRow = static_cast<int16_t>(PointerY() / 8 - 2);
  MouseCol = static_cast<int16_t>(PointerX() / 8);
}

bool InHighlightBar() {
  return MouseCol > 1 && MouseCol < 31;
}

void MouseStep() {
  if (!DragButtonDown()) return;
  int menus = MenuCount();
  LastMouseRow = 1000;
  do {
    TrackPointer();
    if (InHighlightBar() && MouseRow != LastMouseRow && MainMenuRowSelectable(MouseRow)) {
      LastMouseRow = MouseRow;
      MoveHighlight(MouseRow);
    }
    if (KeyEndsDrag()) return;
  } while (!ButtonUp(1));
  TrackPointer();
  if (!InHighlightBar() || MouseRow < 1) return;
  if (MouseRow <= menus) {
    // The drag has brought the highlight under the pointer; it is the highlighted row that opens.
    if (CurrentRow >= 1 && CurrentRow <= menus) OpenMenu(CurrentRow);
    return;
  }
  ChooseRowBelowMenus(MouseRow);
}

void ExtendedKey() {
  int menus = MenuCount();
  LastKey = ReadKeyCode();
  switch (LastKey) {
    case kUp:
      if (CurrentRow > 1) {
        int16_t row = static_cast<int16_t>(CurrentRow - 1);
        if (row == MainMenuBlankRow()) --row;
        MoveHighlight(row);
      }
      break;
    case kDown:
      if (CurrentRow < MainMenuExitRow()) {
        int16_t row = static_cast<int16_t>(CurrentRow + 1);
        if (row == MainMenuBlankRow()) ++row;
        MoveHighlight(row);
      }
      break;
    case kF1:
      DrawMainMenu();
      break;
    case kRight:
      if (CurrentRow <= menus) OpenMenu(CurrentRow);
      break;
    default:
      break;
  }
}

// Each step looks at LastKey as the steps before it left it: a submenu opened by a menu key or by
// Enter comes back with a space there, so the key that closed it does nothing more in this pass.
void KeyboardStep() {
  if (!KeyWaiting()) return;
  int menus = MenuCount();
  LastKey = static_cast<uint8_t>(UpperCaseChar(static_cast<char>(ReadKeyCode())));
  int p = MenuKeyNumber(static_cast<char>(LastKey));
  if (p >= 1 && p <= menus) {
    MoveHighlight(static_cast<int16_t>(p));
    OpenMenu(static_cast<int16_t>(p));
  }
  if (LastKey == kEnter) {
    if (CurrentRow <= menus) OpenMenu(CurrentRow);
    ChooseRowBelowMenus(CurrentRow);
  }
  if (LastKey == kEsc) ExitFlag = true;
  if (const FixedEntry* entry = FindFixedEntry(static_cast<char>(LastKey))) {
    MoveHighlight(FixedEntryRow(*entry));
    RunEntry(*entry);
  }
  if (LastKey == 'X') ExitFlag = true;
  if (LastKey == 0) ExtendedKey();
}

}  // namespace

void InteractionLoop() {
  MouseInit();
  ShowPointer();
  DrawMainMenu();
  ExitFlag = false;
  do {
    MouseStep();
    KeyboardStep();
  } while (!ExitFlag);
  HidePointer();
}
