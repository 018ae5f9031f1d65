// The main menu's interaction loop: the interactive program. It polls the mouse and the keyboard
// in turn without waiting, as the DOS program did, and never looks at the keyboard while the left
// button is held.
#include "core/inifile.h"
#include "core/names.h"
#include "core/operations.h"
#include "mouse/mouse.h"
#include "platform/console/console.h"
#include "platform/console/pc_codes.h"
#include "ui/menus.h"
#include "ui/ui_state.h"

namespace {

// The fixed entries S, P, Q, R stand on rows M + 1 to M + 4, the blank row on M + 5, Exit on M + 6.
constexpr char kEntryLetters[4] = {'S', 'P', 'Q', 'R'};
constexpr int kBlankOffset = 5;
constexpr int kExitOffset = 6;

void OpenMenu(int16_t menu) {
  SelectedMenu = menu;
  RunSubmenu(menu);
  CurrentRow = SelectedMenu;
  DrawMainMenu();
}

// Entry 1 to 4: S, P, Q, R.
void RunEntry(int entry) {
  switch (entry) {
    case 1:
      InstallAllPatches();
      break;
    case 2:
      PrepareForGames();
      break;
    case 3:
      PrepareForOrbita();
      break;
    case 4:
      RestoreAllPatches();
      break;
    default:
      return;
  }
  DrawMainMenu();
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
  if (ButtonUp(1)) return;
  int menus = MenuCount();
  LastMouseRow = 1000;
  do {
    TrackPointer();
    bool highlightable =
        (MouseRow >= 1 && MouseRow <= menus + 4) || MouseRow == menus + kExitOffset;
    if (InHighlightBar() && MouseRow != LastMouseRow && highlightable) {
      LastMouseRow = MouseRow;
      MoveHighlight(MouseRow);
    }
  } while (!ButtonUp(1));
  TrackPointer();
  if (!InHighlightBar() || MouseRow < 1) return;
  if (MouseRow <= menus) {
    // The drag has brought the highlight under the pointer; it is the highlighted row that opens.
    if (CurrentRow >= 1 && CurrentRow <= menus) OpenMenu(CurrentRow);
    return;
  }
  int entry = MouseRow - menus;
  if (entry >= 1 && entry <= 4) {
    RunEntry(entry);
  } else if (entry == kExitOffset) {
    ExitFlag = true;
  }
}

void ExtendedKey() {
  int menus = MenuCount();
  LastKey = ReadKeyCode();
  switch (LastKey) {
    case kUp:
      if (CurrentRow > 1) {
        int16_t row = static_cast<int16_t>(CurrentRow - 1);
        if (row == menus + kBlankOffset) --row;
        MoveHighlight(row);
      }
      break;
    case kDown:
      if (CurrentRow < menus + kExitOffset) {
        int16_t row = static_cast<int16_t>(CurrentRow + 1);
        if (row == menus + kBlankOffset) ++row;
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
    int entry = CurrentRow - menus;
    if (entry >= 1 && entry <= 4) {
      RunEntry(entry);
    } else if (entry == kExitOffset) {
      ExitFlag = true;
    }
  }
  if (LastKey == kEsc) ExitFlag = true;
  for (int entry = 1; entry <= 4; ++entry) {
    if (LastKey == static_cast<uint8_t>(kEntryLetters[entry - 1])) {
      MoveHighlight(static_cast<int16_t>(menus + entry));
      RunEntry(entry);
    }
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
