// Where the rows of the main menu stand. Row r (from 1) is on line r + 3, under the top edge and
// a blank line: the Inifile menus are rows 1 to M, the fixed entries follow them in the order of
// their table, then one blank row, then Exit.
#pragma once

#include <cstdint>

struct FixedEntry;

// The line of row 0: the top edge is on line 2 and a blank line follows it.
constexpr int kMainMenuLineOfRowZero = 3;

int16_t MainMenuRowLine(int16_t row);
// The fixed entry on row `row`; nullptr on any other row.
const FixedEntry* FixedEntryAtRow(int row);
// The row of an entry of the table.
int16_t FixedEntryRow(const FixedEntry& entry);
int16_t MainMenuBlankRow();
int16_t MainMenuExitRow();
// The rows the highlight can stand on: every row but the blank one.
bool MainMenuRowSelectable(int row);
