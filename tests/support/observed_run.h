// The program run in this process on a headless console that is watched: what its text output
// wrote on each cell (the end of a run gives the user's screen back over it, so the console's own
// cells no longer show it), and how far the run had come when it took the user's screen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct ObservedRun {
  int exitCode = -1;
  bool screenSaved = false;
  bool screenRestored = false;
  // When the user's screen was taken: the menus read by then, and the pointer's limits.
  int menusWhenSaved = -1;
  int pointerMaxXWhenSaved = -1, pointerMaxYWhenSaved = -1;
  long clockAtEnd = -1;  // the headless clock once the run has ended
  // The last byte that text output wrote on each cell, by row; blanks where it wrote none.
  std::vector<std::string> written;

  // Columns [first, last] of one row as written, CP437 shown as UTF-8.
  std::string WrittenText(int row, int firstColumn, int lastColumn) const;
  // Rows [first, last] as written, one line each.
  std::string WrittenRows(int firstRow, int lastRow) const;
};

// Runs the program with these arguments, TIMBREX and WAVEHOME as given (nullptr unsets), on a fresh
// headless console of `rows` rows with a pointing device, `keys` queued as typed.
ObservedRun RunObserved(const std::vector<std::string>& args, const std::string* timbrex,
                        const std::string* wavehome, int rows = 25, std::string_view keys = "");
