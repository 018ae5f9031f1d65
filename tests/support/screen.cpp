/*
 * Sets up a headless run of the menus, queues pointer reports for it, and reads the outcome back
 * as text, a highlighted line or a count of mouse hides. StartMenus starts both the console that
 * the queueing and reading work on and the record that MostHidesOutstanding goes through.
 */
#include "support/screen.h"

#include "platform/console/headless.h"

std::string ScreenBlock(int firstRow, int lastRow, int firstColumn, int lastColumn) {
  std::string block;
  for (int row = firstRow; row <= lastRow; ++row) {
    block += RowText(row, firstColumn, lastColumn);
    block += ' ';
    std::string colours = ScreenAttributes(row, row);
    // Columns count from 1 with both ends included: columns 3 to 5 take three letters from index
    // 2.
    block += colours.substr(firstColumn - 1, lastColumn - firstColumn + 1);
    block += '\n';
  }
  return block;
}

std::string Golden(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

#include "app/fresh_run.h"
#include "core/inifile.h"
#include "core/places.h"
#include "display/video.h"
#include "platform/console/console.h"
#include "platform/console/pointer_driver.h"
#include "support/fixture.h"
#include "support/mouse_requests.h"

void StartMenus(const PatchDirs& dirs, int rows) {
  StartRunAfresh();
  HeadlessStart(rows, true);
  // Recording starts before VideoStartup, so that requests made from there on are in the record.
  RecordMouseRequests();
  VideoStartup();
  SetDirectories(dirs.collection, dirs.sound);
  DiscoverMenus();
}

std::string Repeat(const std::string& key, int times) {
  std::string keys;
  for (int i = 0; i < times; ++i) keys += key;
  return keys;
}

void QueueDrag(const std::vector<Cell>& cells) {
  QueueDragThenMove(cells, cells.back());
}

void QueueDragThenMove(const std::vector<Cell>& cells, Cell after) {
  const Cell& first = cells.front();
  const Cell& last = cells.back();
  QueuePointerAtCell(first.column, first.row, 1);
  for (const Cell& cell : cells) {
    // Comparing addresses rather than coordinates lets a path cross the same cell twice and
    // release only at its last entry. The list needs at least one cell; a single one gives six
    // reports, with the button at 1, 1, 1, 0, 0, 0.
    bool releasing = &cell == &last;
    QueuePointerAtCell(cell.column, cell.row, 1);
    QueuePointerAtCell(cell.column, cell.row, 1);
    QueuePointerAtCell(cell.column, cell.row, releasing ? 0 : 1);
  }
  QueuePointerAtCell(after.column, after.row, 0);
  QueuePointerAtCell(after.column, after.row, 0);
}

void QueueDragWithoutRelease(const std::vector<Cell>& cells) {
  QueuePointerAtCell(cells.front().column, cells.front().row, 1);
  for (const Cell& cell : cells) {
    for (int i = 0; i < 3; ++i) QueuePointerAtCell(cell.column, cell.row, 1);
  }
}

int HighlightedLine(int column, int firstLine) {
  for (int line = firstLine; line <= ConsoleRows(); ++line) {
    uint8_t attribute = CellAttribute(column, line);
    if (attribute == 0x71 || attribute == 0x79) return line;
  }
  return 0;
}

int MostHidesOutstanding() {
  int outstanding = 1;
  int most = 1;
  for (int function : RecordedMouseRequests()) {
    // Function 0 goes back to one hide, 1 takes one away but not below zero, and 2 adds one. From
    // the start, 2, 2, 1 counts 2, 3, 2, so the most is 3.
    if (function == 0) outstanding = 1;
    if (function == 1 && outstanding > 0) --outstanding;
    if (function == 2) ++outstanding;
    if (outstanding > most) most = outstanding;
  }
  return most;
}
