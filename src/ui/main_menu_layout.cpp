/*
 * Converts between main menu rows, table entries and screen lines; the row functions use the menu
 * count and table size afresh on each call.
 */
#include "ui/main_menu_layout.h"

#include "core/fixed_entries.h"
#include "core/inifile.h"

namespace {

int EntryCount() {
  return static_cast<int>(FixedEntries().size());
}

}  // namespace

int16_t MainMenuRowLine(int16_t row) {
  return static_cast<int16_t>(row + kMainMenuLineOfRowZero);
}

const FixedEntry* FixedEntryAtRow(int row) {
  const int index = row - MenuCount() - 1;
  if (index < 0 || index >= EntryCount()) return nullptr;
  return &FixedEntries()[index];
}

// The pointer difference is the entry's index, so `entry` must be an element of the table itself,
// not a copy.
int16_t FixedEntryRow(const FixedEntry& entry) {
  return static_cast<int16_t>(MenuCount() + 1 + (&entry - FixedEntries().data()));
}

int16_t MainMenuBlankRow() {
  return static_cast<int16_t>(MenuCount() + EntryCount() + 1);
}

int16_t MainMenuExitRow() {
  return static_cast<int16_t>(MainMenuBlankRow() + 1);
}

bool MainMenuRowSelectable(int row) {
  return row >= 1 && row <= MainMenuExitRow() && row != MainMenuBlankRow();
}
