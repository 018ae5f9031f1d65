// The main menu screen and the row painters, which serve the rows of an open submenu as well.
#include "ui/main_menu.h"

#include <string>
#include <string_view>

#include "core/fixed_entries.h"
#include "core/inifile.h"
#include "mouse/mouse.h"
#include "platform/console/console.h"
#include "platform/console/pc_codes.h"
#include "platform/console/video_bios.h"
#include "ui/main_menu_layout.h"
#include "ui/menu_box.h"
#include "ui/submenu_layout.h"
#include "ui/ui_state.h"

namespace {

// The pointer's range over the menu screen, in virtual pixels, as the DOS program set it: 10
// short of the right and bottom edges of the 80 x 50 screen.
constexpr uint16_t kMenuPointerMaxX = 630;
constexpr uint16_t kMenuPointerMaxY = 390;

void Colours(int foreground, int background) {
  SetForeground(foreground);
  SetBackground(background);
}

std::string Padded(std::string_view text, size_t width) {
  std::string padded(text);
  if (padded.size() < width) padded.append(width - padded.size(), ' ');
  return padded;
}

std::string Field(int slot, int16_t n) {
  std::string field;
  ExtractField(MenuTable(slot), n, field);
  return field;
}

void WriteSideAndBlank() {
  Colours(kWhite, kBlue);
  ConsoleWrite(kVertical);
  ConsoleWrite(' ');
}

void WriteBlankAndSide() {
  Colours(kWhite, kBlue);
  ConsoleWrite(' ');
  ConsoleWrite(kVertical);
}

// A fixed entry's label fills the whole bar.
void WriteEntryRow(std::string_view label, bool highlighted) {
  WriteSideAndBlank();
  Colours(highlighted ? kLightBlue : kYellow, highlighted ? kLightGrey : kBlue);
  ConsoleWrite(Padded(label, BarWidth(kMainMenuBox)));
  WriteBlankAndSide();
}

// The normal main-menu Exit row keeps its yellow one cell further, where the highlighted form
// has the blank of " ║".
void WriteMainExitRow(bool highlighted) {
  if (highlighted) {
    WriteEntryRow(kExitLabel, true);
    return;
  }
  WriteSideAndBlank();
  Colours(kYellow, kBlue);
  ConsoleWrite(Padded(kExitLabel, BarWidth(kMainMenuBox) + 1));
  Colours(kWhite, kBlue);
  ConsoleWrite(kVertical);
}

// The submenu's Exit row keeps its yellow to the label; the highlight covers the bar.
void WriteSubmenuExitRow(bool highlighted) {
  const std::string blanks(BarWidth(kSubmenuBox) - kExitLabel.size(), ' ');
  WriteSideAndBlank();
  if (highlighted) {
    Colours(kLightBlue, kLightGrey);
    ConsoleWrite(kExitLabel);
    ConsoleWrite(blanks);
  } else {
    Colours(kYellow, kBlue);
    ConsoleWrite(kExitLabel);
    Colours(kWhite, kBlue);
    ConsoleWrite(blanks);
  }
  WriteBlankAndSide();
}

void WriteMainRow(int16_t row, bool highlighted) {
  if (row >= 1 && row <= MenuCount()) {
    WriteTextRow(kMainMenuBox, RowKey(row), Field(row, 1), highlighted);
    return;
  }
  if (const FixedEntry* entry = FixedEntryAtRow(row)) {
    WriteEntryRow(entry->menuLabel, highlighted);
  } else if (row == MainMenuExitRow()) {
    WriteMainExitRow(highlighted);
  }
}

void WriteSubmenuRow(int16_t row, bool highlighted) {
  SubmenuLayout layout = OpenSubmenuLayout();
  MoveCursor(kSubmenuBox.column, SubmenuRowLine(layout, row));
  if (row >= 1 && row <= uiState.choiceCount) {
    if (ChoiceInView(layout, row)) {
      WriteTextRow(kSubmenuBox, RowKey(row),
                   Field(uiState.selectedMenu, static_cast<int16_t>(row + 1)), highlighted);
    }
  } else if (row == SubmenuExitRow(uiState.choiceCount)) {
    WriteSubmenuExitRow(highlighted);
  }
}

// The highlighted row is what the user looks at, from its key to its end (where the painting left
// the cursor, or the screen's edge when a long text wrapped it): a terminal too narrow for the
// submenu box keeps that in view, not the cursor, after whose column the key would be cut off.
void FocusOnRow(const MenuBox& box, int line) {
  const int lastColumn = CursorRow() == line ? CursorColumn() - 1 : ConsoleColumns();
  ConsoleSetFocus(line, BarFirstColumn(box), lastColumn);
}

void Paint(RowKind kind, bool highlighted) {
  HidePointer();
  Colours(kWhite, kBlue);
  if (kind == RowKind::kMainMenu) {
    const int line = MainMenuRowLine(uiState.currentRow);
    MoveCursor(kMainMenuBox.column, line);
    WriteMainRow(uiState.currentRow, highlighted);
    if (highlighted) FocusOnRow(kMainMenuBox, line);
  } else {
    WriteSubmenuRow(uiState.currentRow, highlighted);
    if (highlighted) {
      FocusOnRow(kSubmenuBox, SubmenuRowLine(OpenSubmenuLayout(), uiState.currentRow));
    }
  }
  SetBackground(kBlack);
  SetForeground(kWhite);
  ShowPointer();
}

void WriteLine(std::string_view text) {
  ConsoleWrite(text);
  ConsoleNewLine();
}

}  // namespace

void PaintItem(RowKind kind) {
  Paint(kind, false);
}

void PaintHighlight(RowKind kind) {
  Paint(kind, true);
}

void DrawMainMenu() {
  HidePointer();
  // The 8x8 font: 43 lines on EGA and 50 on VGA, room for all 25 menus.
  SetTextMode(static_cast<uint16_t>((CurrentMode() & 0xFF) + 256));
  SetPointerArea(0, 0, kMenuPointerMaxX, kMenuPointerMaxY);
  ConsoleNewLine();
  Colours(kWhite, kBlue);
  std::string rule(5, kHorizontal);
  WriteLine(kTopLeft + rule + kTitleLeft + " Timbrex Lite Menu " + kTitleRight + rule + kTopRight);
  WriteLine(BlankBoxLine(kMainMenuBox));
  for (int16_t row = 1; row < MainMenuBlankRow(); ++row) {
    WriteMainRow(row, false);
    ConsoleNewLine();
  }
  WriteLine(BlankBoxLine(kMainMenuBox));
  WriteMainRow(MainMenuExitRow(), false);
  ConsoleNewLine();
  WriteLine(BlankBoxLine(kMainMenuBox));
  WriteLine(BottomEdgeLine(kMainMenuBox));
  SetBackground(kBlack);
  ConsoleNewLine();
  ShowPointer();
  PaintHighlight(RowKind::kMainMenu);
}
