// The headless console for tests: keys and pointer events are queued by the test, the model's
// cells are read back, bells are counted, and WaitMilliseconds advances a clock instead of
// sleeping. When both queues are empty a key is waiting and it reads as Esc, so a test that forgets
// to leave still ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/console/backend.h"

// Starts the console on the headless backend with a blank screen of `rows` rows (25, 28, 43, 50),
// and with a pointing device when `pointer` is true.
void HeadlessStart(int rows = 25, bool pointer = true);
// The headless backend itself, for a test that wraps it in a backend of its own.
std::unique_ptr<ConsoleBackend> MakeHeadlessBackend(bool pointer = true);

// Keys and pointer events are delivered in the order they were queued: what follows a pointer
// event is seen only once the driver has handed out its reports, and what follows a key only once
// the keyboard buffer is empty, so a test can click and then type as a user would.
// Keys: each character of `keys` is one key code; QueueExtendedKey queues 0 and the scan code.
void QueueKeys(std::string_view keys);
void QueueExtendedKey(uint8_t scanCode);
// Pointer events at a text cell (column, row from 1), with the buttons held after the event.
void QueuePointerAtCell(int column, int row, uint8_t buttons);

long HeadlessClockMilliseconds();
int HeadlessBellCount();

// The screen as text: one line per row, each ending in a line feed, CP437 shown as UTF-8,
// trailing blanks kept so columns line up. lastRow 0 means the bottom row.
std::string ScreenText(int firstRow = 1, int lastRow = 0);
// The colours of the same rows, one character per cell, from a fixed legend of the attributes the
// program uses: '.' light grey on black (07h), 'w' white on black (0Fh), 'W' white on blue (1Fh),
// 'Y' yellow on blue (1Eh), 'H' blue on light grey (71h), 'L' light blue on light grey (79h),
// 'R' red on blue (14h), ' ' black on black (00h), '?' anything else (read it with CellAttribute).
std::string ScreenAttributes(int firstRow = 1, int lastRow = 0);
// The character and attribute at one cell.
uint8_t CellCharacter(int column, int row);
uint8_t CellAttribute(int column, int row);
// The text of columns [first, last] of one row, CP437 shown as UTF-8.
std::string RowText(int row, int firstColumn = 1, int lastColumn = 0);
