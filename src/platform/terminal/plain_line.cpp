#include "platform/terminal/plain_line.h"

#include "platform/console/cp437.h"

void PlainLinePut(PlainLine& line, int column, int row, uint8_t character) {
  if (column < 1) return;
  line.row = row;
  if (line.cells.size() < static_cast<size_t>(column)) {
    line.cells.resize(static_cast<size_t>(column), PlainLine::kUnwritten);
  }
  line.cells[static_cast<size_t>(column - 1)] = character;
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
