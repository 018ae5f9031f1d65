// The boxes of the main menu and the submenu: a double frame from `column`, `inner` cells between
// its sides. A row reads "║ K - text ... ║"; its highlight bar covers the inner cells but the
// blank inside each side, and the pointer picks a row only over the bar.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct MenuBox {
  int column;  // of the left side
  int inner;   // cells between the sides
};
constexpr MenuBox kMainMenuBox{1, 31};
constexpr MenuBox kSubmenuBox{20, 49};

constexpr int BarFirstColumn(const MenuBox& box) {
  return box.column + 2;
}
constexpr int BarWidth(const MenuBox& box) {
  return box.inner - 2;
}
// The room for a row's text after "║ K - ", up to the right side.
constexpr int TextWidth(const MenuBox& box) {
  return box.inner - 5;
}
// The last inner cell, just inside the right side.
constexpr int LastInnerColumn(const MenuBox& box) {
  return box.column + box.inner;
}

// The Exit row of both boxes, and its key.
constexpr std::string_view kExitLabel = "X - Exit";
constexpr char kExitKey = 'X';

// The pointer's cell, each a separate request to the driver: text cells are 8 virtual pixels wide
// and high. The line counts from 1, the column from 0.
int PointerLine();
int PointerColumn();

// Whether a pointer column (from 0) is over the box's highlight bar.
bool PointerOverBar(const MenuBox& box, int pointerColumn);

// The key of row `row` (from 1). Keys stop at the 25th; a row beyond it shows a blank there.
char RowKey(int row);

// The row that Up (step -1) or Down (+1) takes the highlight to from `row`, in a box whose rows
// end in a blank row and the Exit row: the blank row is stepped over, and neither the first row
// nor Exit is left outwards. Without a row to go to, `row` itself.
int16_t RowAfterStep(int16_t row, int step, int blankRow, int exitRow);

// A menu or choice row at the cursor, in its normal or highlighted form.
void WriteTextRow(const MenuBox& box, char key, const std::string& text, bool highlighted);

// "║", the inner cells blank, "║".
std::string BlankBoxLine(const MenuBox& box);
// "╚", the inner cells of "═", "╝".
std::string BottomEdgeLine(const MenuBox& box);
