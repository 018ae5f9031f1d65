#include "platform/terminal/plain_line.h"

#include <algorithm>

#include "platform/text/cp437.h"

void PlainLineClear(PlainLine& line) {
  line.cells.clear();
  line.attributes.clear();
  line.row = 0;
}

namespace {

// A line is written a character at a time, left to right: its cells grow to a screen's width at
// once rather than by one cell per character. Cells past the last one written stay unwritten,
// which every reader of the line passes over.
constexpr size_t kUsualWidth = 80;

void MakeRoom(PlainLine& line, size_t columns) {
  if (line.cells.size() >= columns) return;
  const size_t size = std::max(columns, kUsualWidth);
  line.cells.resize(size, PlainLine::kUnwritten);
  line.attributes.resize(size, 0);
}

void AppendGlyph(std::string& text, uint8_t byte, bool utf8) {
  // Printable ASCII, nearly all that a log holds, is its own glyph and its own stand-in.
  if (byte > ' ' && byte < 127) {
    text += static_cast<char>(byte);
  } else if (Cp437IsBlank(byte)) {
    text += ' ';
  } else if (utf8) {
    AppendUtf8(text, Cp437ToUnicode(byte));
  } else {
    text += Cp437AsciiStandIn(byte);
  }
}

void DropTrailingBlanks(std::string& text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
}

}  // namespace

void PlainLinePut(PlainLine& line, int column, int row, uint8_t character, uint8_t attribute) {
  if (column < 1) return;
  line.row = row;
  MakeRoom(line, static_cast<size_t>(column));
  line.cells[static_cast<size_t>(column - 1)] = character;
  line.attributes[static_cast<size_t>(column - 1)] = attribute;
}

void PlainLinePutRun(PlainLine& line, int column, int row, const uint8_t* characters, size_t count,
                     uint8_t attribute) {
  if (column < 1 || count == 0) return;
  line.row = row;
  const size_t first = static_cast<size_t>(column - 1);
  MakeRoom(line, first + count);
  for (size_t i = 0; i < count; ++i) {
    line.cells[first + i] = characters[i];
    line.attributes[first + i] = attribute;
  }
}

std::string PlainLineText(const PlainLine& line, bool utf8) {
  size_t first = 0;
  while (first < line.cells.size() && line.cells[first] == PlainLine::kUnwritten) ++first;
  size_t end = line.cells.size();
  while (end > first && line.cells[end - 1] == PlainLine::kUnwritten) --end;
  // Blanks and printable ASCII, nearly all that a log holds, are stored straight; from the first
  // other byte on, each goes through its glyph.
  std::string text(end - first, ' ');
  size_t stored = 0;
  size_t i = first;
  for (; i < end; ++i) {
    const int cell = line.cells[i];
    if (cell == PlainLine::kUnwritten || cell == ' ') {
      text[stored++] = ' ';
    } else if (cell > ' ' && cell < 127) {
      text[stored++] = static_cast<char>(cell);
    } else {
      break;
    }
  }
  text.resize(stored);
  for (; i < end; ++i) {
    const int cell = line.cells[i];
    AppendGlyph(text, cell == PlainLine::kUnwritten ? ' ' : static_cast<uint8_t>(cell), utf8);
  }
  DropTrailingBlanks(text);
  return text;
}

std::string PlainLineText(std::string_view bytes, bool utf8) {
  std::string text;
  for (const char c : bytes) AppendGlyph(text, static_cast<uint8_t>(c), utf8);
  DropTrailingBlanks(text);
  return text;
}

void PlainLogReset(PlainLog& log) {
  log.rows.clear();
}

bool PlainLineOnlyRecolours(const PlainLog& log, const PlainLine& line) {
  if (line.row < 1 || static_cast<size_t>(line.row) > log.rows.size()) return false;
  const PlainLine& shown = log.rows[static_cast<size_t>(line.row - 1)];
  bool recoloured = false;
  for (size_t i = 0; i < line.cells.size(); ++i) {
    if (line.cells[i] == PlainLine::kUnwritten) continue;
    if (i >= shown.cells.size() || shown.cells[i] != line.cells[i]) return false;
    if (shown.attributes[i] != line.attributes[i]) recoloured = true;
  }
  return recoloured;
}

void PlainLogTake(PlainLog& log, const PlainLine& line) {
  if (line.row < 1) return;
  if (log.rows.size() < static_cast<size_t>(line.row))
    log.rows.resize(static_cast<size_t>(line.row));
  PlainLine& shown = log.rows[static_cast<size_t>(line.row - 1)];
  size_t last = line.cells.size();
  while (last > 0 && line.cells[last - 1] == PlainLine::kUnwritten) --last;
  if (last == 0) return;
  shown.row = line.row;
  MakeRoom(shown, last);
  for (size_t i = 0; i < last; ++i) {
    if (line.cells[i] == PlainLine::kUnwritten) continue;
    shown.cells[i] = line.cells[i];
    shown.attributes[i] = line.attributes[i];
  }
}
