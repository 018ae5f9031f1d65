// A line of plain text as the console writes it to one row, for a backend that shows lines rather
// than a screen: the stream always, the terminal before the program's own screen starts. The
// characters written since the last line came out are placed by their columns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct PlainLine {
  static constexpr int kUnwritten = -1;
  std::vector<int> cells;  // the bytes by column from 1, kUnwritten where nothing was written
  int row = 0;             // the row written to; 0 while nothing is pending
};

// Places a character; one on another row than the pending line's is for the caller to see first
// (the pending line comes out before it).
void PlainLinePut(PlainLine& line, int column, int row, uint8_t character);
// The pending line's text: the columns before the first character written are left out, those
// between characters are blanks, and trailing blanks are dropped.
std::string PlainLineText(const PlainLine& line, bool utf8);

// The text of bytes written to one row: their glyphs (code page 437 as UTF-8, or the ASCII
// stand-ins), trailing blanks dropped.
std::string PlainLineText(std::string_view bytes, bool utf8);
