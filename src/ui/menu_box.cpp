#include "ui/menu_box.h"

#include "core/inifile.h"
#include "mouse/mouse.h"
#include "platform/console/console.h"
#include "platform/console/pc_codes.h"

namespace {

constexpr int kPixelsPerCell = 8;

}  // namespace

int PointerLine() {
  return PointerY() / kPixelsPerCell + 1;
}

int PointerColumn() {
  return PointerX() / kPixelsPerCell;
}

bool PointerOverBar(const MenuBox& box, int pointerColumn) {
  const int column = pointerColumn + 1;
  return column >= BarFirstColumn(box) && column < BarFirstColumn(box) + BarWidth(box);
}

char RowKey(int row) {
  return row >= 1 && row <= static_cast<int>(MenuKeys.size()) ? MenuKeys[row - 1] : ' ';
}

int16_t RowAfterStep(int16_t row, int step, int blankRow, int exitRow) {
  if (step < 0 ? row <= 1 : row >= exitRow) return row;
  int next = row + step;
  if (next == blankRow) next += step;
  return next < 1 ? row : static_cast<int16_t>(next);
}

// The blanks after the text fill up to the right side: the highlighted form is one cell shorter
// there and closes with " ║" instead of "║", which is why a text one cell too long for the box
// pushes only the highlighted side out.
void WriteTextRow(const MenuBox& box, char key, const std::string& text, bool highlighted) {
  const int length = static_cast<int>(text.size());
  SetForeground(kWhite);
  SetBackground(kBlue);
  ConsoleWrite(kVertical);
  ConsoleWrite(' ');
  if (highlighted) {
    SetForeground(kBlue);
    SetBackground(kLightGrey);
  }
  ConsoleWrite(key);
  ConsoleWrite(" - ");
  ConsoleWrite(text);
  if (!highlighted) {
    ConsoleWrite(" ", TextWidth(box) - length);
    ConsoleWrite(kVertical);
    return;
  }
  ConsoleWrite(" ", TextWidth(box) - 1 - length);
  SetForeground(kWhite);
  SetBackground(kBlue);
  ConsoleWrite(' ');
  ConsoleWrite(kVertical);
}

std::string BlankBoxLine(const MenuBox& box) {
  return kVertical + std::string(box.inner, ' ') + kVertical;
}

std::string BottomEdgeLine(const MenuBox& box) {
  return kBottomLeft + std::string(box.inner, kHorizontal) + kBottomRight;
}
