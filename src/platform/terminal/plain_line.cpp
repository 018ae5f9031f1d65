#include "platform/terminal/plain_line.h"

#include "platform/text/cp437.h"

void PlainLineClear(PlainLine& line) {
  line.cells.clear();
  line.attributes.clear();
  line.row = 0;
}

void PlainLinePut(PlainLine& line, int column, int row, uint8_t character, uint8_t attribute) {
  if (column < 1) return;
  line.row = row;
  if (line.cells.size() < static_cast<size_t>(column)) {
    line.cells.resize(static_cast<size_t>(column), PlainLine::kUnwritten);
    line.attributes.resize(static_cast<size_t>(column), 0);
  }
  line.cells[static_cast<size_t>(column - 1)] = character;
  line.attributes[static_cast<size_t>(column - 1)] = attribute;
}

std::string PlainLineText(const PlainLine& line, bool utf8) {
  size_t first = 0;
  while (first < line.cells.size() && line.cells[first] == PlainLine::kUnwritten) ++first;
  std::string bytes;
  for (size_t i = first; i < line.cells.size(); ++i) {
    const int cell = line.cells[i];
    bytes += cell == PlainLine::kUnwritten ? ' ' : static_cast<char>(cell);
  }
  return PlainLineText(bytes, utf8);
}

std::string PlainLineText(std::string_view bytes, bool utf8) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (Cp437IsBlank(byte)) {
      text += ' ';
    } else if (utf8) {
      AppendUtf8(text, Cp437ToUnicode(byte));
    } else {
      text += Cp437AsciiStandIn(byte);
    }
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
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
  for (size_t i = 0; i < line.cells.size(); ++i) {
    if (line.cells[i] == PlainLine::kUnwritten) continue;
    PlainLinePut(shown, static_cast<int>(i + 1), line.row, static_cast<uint8_t>(line.cells[i]),
                 line.attributes[i]);
  }
}
