// The main menu screen and the row painters, which serve the rows of an open submenu as well.
#include <string>
#include <string_view>

#include "core/fixed_entries.h"
#include "core/inifile.h"
#include "mouse/mouse.h"
#include "platform/console/console.h"
#include "platform/console/pc_codes.h"
#include "ui/main_menu_layout.h"
#include "ui/menus.h"
#include "ui/submenu_layout.h"
#include "ui/ui_state.h"

namespace {

constexpr std::string_view kExitLabel = "X - Exit";

void Colours(int foreground, int background) {
  SetForeground(foreground);
  SetBackground(background);
}

std::string Padded(std::string_view text, size_t width) {
  std::string padded(text);
  if (padded.size() < width) padded.append(width - padded.size(), ' ');
  return padded;
}

// Keys stop at the 25th; a choice beyond it has no key and shows a blank there.
char RowKey(int row) {
  return row >= 1 && row <= static_cast<int>(MenuKeys.size()) ? MenuKeys[row - 1] : ' ';
}

std::string Field(int slot, int16_t n) {
  std::string field;
  ExtractField(MenuTable(slot), n, field);
  return field;
}

// A menu or choice row. `fill` is the width the blanks after the text make up together with it:
// the highlighted form is one cell shorter there and closes with " ║" instead of "║", which is
// why a text one cell too long for the box pushes only the highlighted side out.
void WriteTextRow(char key, const std::string& text, int fill, bool highlighted) {
  int length = static_cast<int>(text.size());
  Colours(kWhite, kBlue);
  ConsoleWrite("\xBA ");
  if (highlighted) Colours(kBlue, kLightGrey);
  ConsoleWrite(key);
  ConsoleWrite(" - ");
  ConsoleWrite(text);
  if (!highlighted) {
    ConsoleWrite(" ", fill - length);
    ConsoleWrite(kVertical);
    return;
  }
  ConsoleWrite(" ", fill - 1 - length);
  Colours(kWhite, kBlue);
  ConsoleWrite(" \xBA");
}

void WriteEntryRow(std::string_view label, bool highlighted) {
  Colours(kWhite, kBlue);
  ConsoleWrite("\xBA ");
  Colours(highlighted ? kLightBlue : kYellow, highlighted ? kLightGrey : kBlue);
  ConsoleWrite(Padded(label, 29));
  Colours(kWhite, kBlue);
  ConsoleWrite(" \xBA");
}

// The normal main-menu Exit row keeps its yellow one cell further, where the highlighted form
// has the blank of " ║".
void WriteMainExitRow(bool highlighted) {
  if (highlighted) {
    WriteEntryRow(kExitLabel, true);
    return;
  }
  Colours(kWhite, kBlue);
  ConsoleWrite("\xBA ");
  Colours(kYellow, kBlue);
  ConsoleWrite(Padded(kExitLabel, 30));
  Colours(kWhite, kBlue);
  ConsoleWrite(kVertical);
}

void WriteSubmenuExitRow(bool highlighted) {
  Colours(kWhite, kBlue);
  ConsoleWrite("\xBA ");
  if (highlighted) {
    Colours(kLightBlue, kLightGrey);
    ConsoleWrite(kExitLabel);
    ConsoleWrite(std::string(39, ' '));
  } else {
    Colours(kYellow, kBlue);
    ConsoleWrite(kExitLabel);
    Colours(kWhite, kBlue);
    ConsoleWrite(std::string(39, ' '));
  }
  Colours(kWhite, kBlue);
  ConsoleWrite(" \xBA");
}

void WriteMainRow(int16_t row, bool highlighted) {
  if (row >= 1 && row <= MenuCount()) {
    WriteTextRow(RowKey(row), Field(row, 1), 26, highlighted);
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
  MoveCursor(kSubmenuColumn, SubmenuRowLine(layout, row));
  if (row >= 1 && row <= uiState.choiceCount) {
    if (ChoiceInView(layout, row)) {
      WriteTextRow(RowKey(row), Field(uiState.selectedMenu, static_cast<int16_t>(row + 1)), 44,
                   highlighted);
    }
  } else if (row == uiState.choiceCount + 2) {
    WriteSubmenuExitRow(highlighted);
  }
}

void Paint(int16_t kind, bool highlighted) {
  HidePointer();
  Colours(kWhite, kBlue);
  if (kind == 1) {
    MoveCursor(kMainMenuColumn, MainMenuRowLine(uiState.currentRow));
    WriteMainRow(uiState.currentRow, highlighted);
  } else if (kind == 2) {
    WriteSubmenuRow(uiState.currentRow, highlighted);
  }
  SetBackground(kBlack);
  SetForeground(kWhite);
  ShowPointer();
}

void WriteLine(std::string_view text) {
  ConsoleWrite(text);
  ConsoleNewLine();
}

std::string EmptyBoxLine() {
  return kVertical + std::string(31, ' ') + kVertical;
}

}  // namespace

void PaintItem(int16_t kind) {
  Paint(kind, false);
}

void PaintHighlight(int16_t kind) {
  Paint(kind, true);
}

void DrawMainMenu() {
  HidePointer();
  // The 8x8 font: 43 lines on EGA and 50 on VGA, room for all 25 menus.
  SetTextMode(static_cast<uint16_t>((CurrentMode() & 0xFF) + 256));
  SetPointerArea(0, 0, 630, 390);
  ConsoleNewLine();
  Colours(kWhite, kBlue);
  std::string rule(5, kHorizontal);
  WriteLine(kTopLeft + rule + kTitleLeft + " Timbrex Lite Menu " + kTitleRight + rule + kTopRight);
  WriteLine(EmptyBoxLine());
  for (int16_t row = 1; row < MainMenuBlankRow(); ++row) {
    WriteMainRow(row, false);
    ConsoleNewLine();
  }
  WriteLine(EmptyBoxLine());
  WriteMainRow(MainMenuExitRow(), false);
  ConsoleNewLine();
  WriteLine(EmptyBoxLine());
  WriteLine(kBottomLeft + std::string(31, kHorizontal) + kBottomRight);
  SetBackground(kBlack);
  ConsoleNewLine();
  ShowPointer();
  PaintHighlight(1);
}
