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
  std::vector<uint8_t> attributes;  // their colours, by column as cells
  int row = 0;                      // the row written to; 0 while nothing is pending
};

// Nothing pending; the room of the line's cells stays for the next line, which a run writes for
// every patch.
void PlainLineClear(PlainLine& line);
// Places a character in its colours; one on another row than the pending line's is for the caller
// to see first (the pending line comes out before it).
void PlainLinePut(PlainLine& line, int column, int row, uint8_t character, uint8_t attribute);
// The same for `count` characters from `column` on, left to right.
void PlainLinePutRun(PlainLine& line, int column, int row, const uint8_t* characters, size_t count,
                     uint8_t attribute);
// The pending line's text: the columns before the first character written are left out, those
// between characters are blanks, and trailing blanks are dropped.
std::string PlainLineText(const PlainLine& line, bool utf8);

// What a log of plain lines has written of each row since the screen was last reset (a mode
// switch, a clear, a scroll), characters and colours. A screen is painted over in place: the menu
// paints a row again, with the same characters in other colours, each time its highlight moves on
// or off it. A log cannot show colours, and the same line would stand there two or three times,
// so such a repaint does not come out. A row written again exactly as it stood is a message said
// again (a second patch kept for the same reason, on the status line) and does come out.
struct PlainLog {
  std::vector<PlainLine> rows;  // by row from 1
};

void PlainLogReset(PlainLog& log);
// Whether the pending line paints characters its row shows already, only in other colours.
bool PlainLineOnlyRecolours(const PlainLog& log, const PlainLine& line);
// The pending line is done with (written or not): the log's row shows its cells now.
void PlainLogTake(PlainLog& log, const PlainLine& line);

// The text of bytes written to one row: their glyphs (code page 437 as UTF-8, or the ASCII
// stand-ins), trailing blanks dropped.
std::string PlainLineText(std::string_view bytes, bool utf8);
