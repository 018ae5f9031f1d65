// Golden screens: a block of the headless screen as text, one line per screen row, the characters
// of the block's columns (CP437 shown as UTF-8), a blank, then one colour letter per cell from the
// legend of ScreenAttributes ('W' white on blue, 'Y' yellow on blue, 'H' blue on light grey, 'L'
// light blue on light grey, '.' light grey on black, 'w' white on black, ' ' black on black).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

std::string ScreenBlock(int firstRow, int lastRow, int firstColumn, int lastColumn);

// Joins golden lines written one per source line, each ending in "\n", so a literal reads as the
// screen does.
std::string Golden(std::initializer_list<std::string_view> lines);

// Driving the menus on the headless console.

struct PatchDirs;

// Starts a headless console of `rows` rows with a pointing device, points the program at the
// collection and sound directories of `dirs`, clears the user-interface state and discovers the
// menus, as start-up does before the interaction loop. The mouse requests are recorded from the
// driver's start on (RecordMouseRequests).
void StartMenus(const PatchDirs& dirs, int rows = 25);

// `key` typed `times` times.
std::string Repeat(const std::string& key, int times);

struct Cell {
  int column, row;
};
// Queues a press on the first cell, the left button held over each cell in turn, and the release
// on the last, in step with the loops, which take one pointer report per driver request: the press
// is seen by a pass's ButtonUp, each cell by one round of PointerY, PointerX and ButtonUp (the
// last round seeing the release), and the release cell again by the PointerY and PointerX after.
void QueueDrag(const std::vector<Cell>& cells);
// The same drag, but the pointer has moved on to `after` by the time the loop reads its position
// again once the button is up (a flick as the button comes up).
void QueueDragThenMove(const std::vector<Cell>& cells, Cell after);
inline void QueueClick(Cell cell) {
  QueueDrag({cell});
}
// The same drag with its release lost: the button is still held over the last cell when the
// reports end.
void QueueDragWithoutRelease(const std::vector<Cell>& cells);

// The first screen line from `firstLine` on whose cell in `column` is highlighted (blue or light
// blue on light grey), 0 when there is none. The main menu's bar starts in column 3, a
// submenu's in column 22.
int HighlightedLine(int column, int firstLine = 1);

// The most hides ever outstanding at once over the driver requests recorded so far
// (RecordMouseRequests), counting from the state after the driver model's start (one hide
// outstanding, as after a reset).
int MostHidesOutstanding();
