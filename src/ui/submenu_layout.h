// Where the rows of an open submenu stand on the screen.
//
// A submenu box drops from its menu's own row: top edge on line m + 3, choice r on line
// m + 4 + r, the box ending on line m + N + 8. On the DOS screen a box that ran past the last line
// simply scrolled the screen and lost its rows; here a box that would pass the last line is moved
// up until its bottom edge is the last line, and a box taller than the whole screen starts on
// line 1 and shows a window of its choices that scrolls with the highlight, the blank row and the
// Exit row staying in view below it.
#pragma once

#include <cstdint>

struct SubmenuLayout {
  int16_t choices = 0;  // N
  int16_t top = 0;      // line of the top edge
  int16_t first = 1;    // first choice in view
  int16_t shown = 0;    // choices in view (N unless the box is taller than the screen)
};

// The rows of a submenu of `choices` choices: the choices 1 to N, a blank row, the Exit row.
constexpr int SubmenuBlankRow(int choices) {
  return choices + 1;
}
constexpr int SubmenuExitRow(int choices) {
  return choices + 2;
}

// The layout of menu `menu` with `choices` choices, `scroll` choices scrolled off above (clamped
// to what the window allows), on a screen of `screenRows` lines.
SubmenuLayout PlaceSubmenu(int16_t menu, int16_t choices, int16_t scroll, int screenRows);
// The layout of the open submenu, from selectedMenu, choiceCount and submenuScroll.
SubmenuLayout OpenSubmenuLayout();

bool ChoiceInView(const SubmenuLayout& layout, int16_t row);
// The line of submenu row `row` (choices, blank N + 1, Exit N + 2); rows outside the row model get
// the lines the same placement would give them.
int16_t SubmenuRowLine(const SubmenuLayout& layout, int16_t row);
// The submenu row shown on `line`; below 1 above the first choice, above N + 2 below the Exit row.
int16_t SubmenuRowAtLine(const SubmenuLayout& layout, int line);
// The scroll that brings choice `row` into view (the present one when it is in view already).
int16_t ScrollToShow(const SubmenuLayout& layout, int16_t row);
