/*
 * Places the submenu box and maps its rows to lines and back. The mapping functions work from a
 * layout passed in, so callers need a new one once the scroll, menu or screen height changes.
 */
#include "ui/submenu_layout.h"

#include <algorithm>

#include "platform/console/console.h"
#include "ui/ui_state.h"

namespace {

// Top edge, blank line, the choices, blank row, Exit row, blank line, bottom edge.
constexpr int kFrameLines = 6;

}  // namespace

SubmenuLayout PlaceSubmenu(int16_t menu, int16_t choices, int16_t scroll, int screenRows) {
  SubmenuLayout layout;
  layout.choices = choices;
  layout.shown = choices;
  layout.top = static_cast<int16_t>(menu + 3);
  if (menu + choices + kFrameLines + 2 <= screenRows) return layout;
  if (choices + kFrameLines <= screenRows) {
    layout.top = static_cast<int16_t>(screenRows - choices - kFrameLines + 1);
    return layout;
  }
  layout.top = 1;
  // 30 choices on 25 lines show 19, so `first` runs from 1 to 12. One row is kept even when the
  // frame alone fills the screen.
  layout.shown = static_cast<int16_t>(std::max(1, screenRows - kFrameLines));
  if (layout.shown > choices) layout.shown = choices;
  int maxScroll = choices - layout.shown;
  layout.first = static_cast<int16_t>(1 + std::clamp<int>(scroll, 0, maxScroll));
  return layout;
}

SubmenuLayout OpenSubmenuLayout() {
  return PlaceSubmenu(uiState.selectedMenu, uiState.choiceCount, uiState.submenuScroll,
                      ConsoleRows());
}

bool ChoiceInView(const SubmenuLayout& layout, int16_t row) {
  return row >= layout.first && row < layout.first + layout.shown && row <= layout.choices;
}

int16_t SubmenuRowLine(const SubmenuLayout& layout, int16_t row) {
  if (row <= layout.choices) return static_cast<int16_t>(layout.top + 1 + row - layout.first + 1);
  return static_cast<int16_t>(layout.top + layout.shown + 1 + row - layout.choices);
}

int16_t SubmenuRowAtLine(const SubmenuLayout& layout, int line) {
  int slot = line - layout.top - 1;
  if (slot < 1) return static_cast<int16_t>(slot);
  if (slot <= layout.shown) return static_cast<int16_t>(layout.first + slot - 1);
  return static_cast<int16_t>(layout.choices + slot - layout.shown);
}

int16_t ScrollToShow(const SubmenuLayout& layout, int16_t row) {
  int scroll = layout.first - 1;
  if (row < 1 || row > layout.choices || ChoiceInView(layout, row))
    return static_cast<int16_t>(scroll);
  if (row < layout.first) return static_cast<int16_t>(row - 1);
  // The row becomes the last in view: row 20 with 19 shown gives scroll 1, choices 2 to 20.
  return static_cast<int16_t>(row - layout.shown);
}
