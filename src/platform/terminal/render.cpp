#include "platform/terminal/render.h"

#include <strings.h>

#include <array>

#include "platform/text/cp437.h"

namespace {

constexpr std::array<uint32_t, 16> kVgaPalette = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// Unchanged cells between two changed ones are sent again when there are no more than this
// many: that is cheaper than a cursor movement.
constexpr int kBridgeCells = 3;

// A cell as the terminal shows it, packed: the glyph byte, the pen, and a bit that tells a known
// cell from 0 (not known). A blank's foreground and boldness cannot be seen, so a blank keeps
// kAnyForeground there and any pen with its background draws it.
constexpr uint32_t kKnownBit = 1u << 19;
constexpr int kAnyForeground = 30;

uint32_t PackCell(uint8_t glyph, const TerminalPen& pen, bool blank) {
  const bool anyForeground = blank && !pen.reverse;
  const uint32_t foreground = anyForeground ? kAnyForeground : pen.foreground + 1;
  const uint32_t bold = (anyForeground || !pen.bold) ? 0 : 1;
  return glyph | foreground << 8 | static_cast<uint32_t>(pen.background + 1) << 13 | bold << 17 |
         (pen.reverse ? 1u : 0u) << 18 | kKnownBit;
}

uint8_t GlyphOf(uint32_t cell) {
  return static_cast<uint8_t>(cell & 0xFF);
}

bool HasAnyForeground(uint32_t cell) {
  return ((cell >> 8) & 31) == kAnyForeground;
}

// The pen that draws a packed cell, given the pen the terminal holds now (a blank takes its
// foreground and boldness as they are).
TerminalPen PenOf(uint32_t cell, const TerminalPen& current) {
  TerminalPen pen;
  pen.background = static_cast<int>((cell >> 13) & 15) - 1;
  pen.reverse = (cell >> 18) & 1;
  if (HasAnyForeground(cell)) {
    pen.foreground = current.foreground;
    pen.bold = current.bold;
  } else {
    pen.foreground = static_cast<int>((cell >> 8) & 31) - 1;
    pen.bold = (cell >> 17) & 1;
  }
  return pen;
}

// Glyphs outside ASCII, Latin-1 and the line-drawing and block ranges are drawn one or two
// cells wide depending on the terminal's tables; after one of them the cursor is placed again
// rather than trusted.
bool WidthUncertain(uint8_t byte) {
  const char32_t cp = Cp437ToUnicode(byte);
  return cp >= 0x2000 && !(cp >= 0x2500 && cp <= 0x259F);
}

// The key of what a terminal cell should show.
uint32_t WantedCell(uint8_t character, uint8_t attribute, const TerminalLook& look) {
  const bool blank = Cp437IsBlank(character);
  uint8_t glyph = blank ? ' ' : character;
  if (!look.utf8) glyph = static_cast<uint8_t>(Cp437AsciiStandIn(glyph));
  return PackCell(glyph, PenForAttribute(attribute, look.colours), blank);
}

uint32_t OutsideCell() {
  return PackCell(' ', TerminalPen{}, true);
}

void AppendNumber(std::string& out, int n) {
  out += std::to_string(n);
}

void AppendColour(std::string& out, int colour, bool background, TerminalColours colours) {
  if (colour == TerminalPen::kDefaultColour) {
    out += background ? "49" : "39";
    return;
  }
  if (colours == TerminalColours::kTrueColour) {
    const uint32_t rgb = VgaPaletteColour(TerminalColourIndex(colour));
    out += background ? "48;2;" : "38;2;";
    AppendNumber(out, static_cast<int>(rgb >> 16));
    out += ';';
    AppendNumber(out, static_cast<int>((rgb >> 8) & 0xFF));
    out += ';';
    AppendNumber(out, static_cast<int>(rgb & 0xFF));
    return;
  }
  if (background) {
    AppendNumber(out, 40 + (colour & 7));
  } else {
    AppendNumber(out, colour < 8 ? 30 + colour : 90 + colour - 8);
  }
}

void MoveTo(FrameState& state, std::string& out, int column, int row, const TerminalLook& look) {
  if (state.cursorRow == row && state.cursorColumn == column) return;
  if (state.cursorRow == row && column == 0) {
    out += '\r';
  } else if (state.cursorRow == row && state.cursorColumn >= 0 && column > state.cursorColumn) {
    const int n = column - state.cursorColumn;
    out += "\x1b[";
    if (n > 1) AppendNumber(out, n);
    out += 'C';
  } else if (state.cursorRow >= 0 && row == state.cursorRow + 1 && column == 0) {
    out += look.lineFeedReturns ? "\n" : "\r\n";
  } else {
    out += "\x1b[";
    AppendNumber(out, row + 1);
    if (column > 0) {
      out += ';';
      AppendNumber(out, column + 1);
    }
    out += 'H';
  }
  state.cursorColumn = column;
  state.cursorRow = row;
}

void WriteCell(FrameState& state, std::string& out, uint32_t cell, int column,
               const TerminalLook& look) {
  const TerminalPen pen = PenOf(cell, state.pen);
  AppendPenChange(out, state.pen, state.penKnown, pen, look.colours);
  state.pen = pen;
  state.penKnown = true;
  const uint8_t glyph = GlyphOf(cell);
  if (look.utf8 && (glyph >= 127 || glyph < 32)) {
    AppendUtf8(out, Cp437ToUnicode(glyph));
  } else {
    out += static_cast<char>(glyph);
  }
  const bool lastColumn = column + 1 >= state.columns;
  state.cursorColumn = (lastColumn || (look.utf8 && WidthUncertain(glyph))) ? -1 : column + 1;
}

}  // namespace

TerminalColours ColoursForEnvironment(const char* term, const char* colorTerm,
                                      const char* noColor) {
  if (noColor != nullptr && *noColor != '\0') return TerminalColours::kMonochrome;
  if (colorTerm != nullptr &&
      (strcasecmp(colorTerm, "truecolor") == 0 || strcasecmp(colorTerm, "24bit") == 0)) {
    return TerminalColours::kTrueColour;
  }
  const std::string_view name = term != nullptr ? term : "";
  // The DEC terminals and their emulations have no colour at all.
  if (name.size() > 2 && name.substr(0, 2) == "vt" && name[2] >= '0' && name[2] <= '9') {
    return TerminalColours::kMonochrome;
  }
  // These know only the eight colours of SGR 30-37; bold gives the bright ones.
  if (name == "linux" || name.starts_with("cons25") || name == "xterm-color" || name == "ansi" ||
      name.starts_with("sun")) {
    return TerminalColours::kEight;
  }
  return TerminalColours::kSixteen;
}

int TerminalColourIndex(int pcColour) {
  return (pcColour & 0b1010) | ((pcColour & 1) << 2) | ((pcColour >> 2) & 1);
}

uint32_t VgaPaletteColour(int pcColour) {
  return kVgaPalette[static_cast<size_t>(pcColour & 15)];
}

TerminalPen PenForAttribute(uint8_t attribute, TerminalColours colours) {
  const int foreground = attribute & 15;
  const int background = (attribute >> 4) & 7;
  TerminalPen pen;
  switch (colours) {
    case TerminalColours::kSixteen:
    case TerminalColours::kTrueColour:
      pen.foreground = TerminalColourIndex(foreground);
      pen.background = TerminalColourIndex(background);
      break;
    case TerminalColours::kEight:
      pen.foreground = TerminalColourIndex(foreground) & 7;
      pen.bold = foreground >= 8;
      pen.background = TerminalColourIndex(background);
      break;
    case TerminalColours::kMonochrome:
      // As a monochrome display showed it: a light background (the highlight bars) or dark
      // text on any background is reverse video, a bright foreground is intense.
      pen.reverse = background == 7 || (background != 0 && foreground == 0);
      pen.bold = !pen.reverse && foreground >= 8;
      break;
  }
  return pen;
}

void AppendPenChange(std::string& out, const TerminalPen& from, bool fromKnown,
                     const TerminalPen& to, TerminalColours colours) {
  const TerminalPen base = fromKnown ? from : TerminalPen{};
  std::string codes;
  auto add = [&codes](std::string_view code) {
    if (!codes.empty()) codes += ';';
    codes += code;
  };
  if (!fromKnown) add("0");
  if (base.bold != to.bold) add(to.bold ? "1" : "22");
  if (base.reverse != to.reverse) add(to.reverse ? "7" : "27");
  if (base.foreground != to.foreground) {
    std::string colour;
    AppendColour(colour, to.foreground, false, colours);
    add(colour);
  }
  if (base.background != to.background) {
    std::string colour;
    AppendColour(colour, to.background, true, colours);
    add(colour);
  }
  if (codes.empty()) return;
  out += "\x1b[";
  out += codes;
  out += 'm';
}

int KeepInView(int origin, int position, int modelSize, int viewSize) {
  if (viewSize <= 0 || modelSize <= viewSize) return 0;
  if (position < origin) origin = position;
  if (position >= origin + viewSize) origin = position - viewSize + 1;
  if (origin > modelSize - viewSize) origin = modelSize - viewSize;
  return origin < 0 ? 0 : origin;
}

int KeepSpanInView(int first, int last, int modelSize, int viewSize) {
  const int origin = std::min(first, KeepInView(0, last, modelSize, viewSize));
  return KeepInView(origin, origin, modelSize, viewSize);
}

void ResetFrame(FrameState& state, int columns, int rows) {
  state.columns = columns > 0 ? columns : 1;
  state.rows = rows > 0 ? rows : 1;
  state.shown.assign(static_cast<size_t>(state.columns) * state.rows, 0);
  state.cursorColumn = -1;
  state.cursorRow = -1;
  state.pen = TerminalPen{};
  state.penKnown = false;
  state.clearFirst = true;
}

void RenderFrame(FrameState& state, const FrameSource& source, const TerminalLook& look,
                 std::string& out) {
  const int columns = state.columns;
  const int rows = state.rows;
  if (state.shown.size() != static_cast<size_t>(columns) * rows) ResetFrame(state, columns, rows);
  if (state.clearFirst) {
    // Autowrap off, so that the last column of the bottom row can be written without a scroll.
    out += "\x1b[0m\x1b[?7l\x1b[H\x1b[2J";
    state.pen = TerminalPen{};
    state.penKnown = true;
    state.cursorColumn = 0;
    state.cursorRow = 0;
    state.shown.assign(state.shown.size(), OutsideCell());
    state.clearFirst = false;
  }
  const uint32_t outside = OutsideCell();
  std::vector<uint32_t> wanted(static_cast<size_t>(columns));
  for (int r = 0; r < rows; ++r) {
    const int modelRow = source.originRow + r;
    for (int c = 0; c < columns; ++c) {
      const int modelColumn = source.originColumn + c;
      if (source.cells != nullptr && modelRow >= 0 && modelRow < source.modelRows &&
          modelColumn >= 0 && modelColumn < source.modelColumns) {
        const size_t at = (static_cast<size_t>(modelRow) * source.modelColumns + modelColumn) * 2;
        wanted[static_cast<size_t>(c)] = WantedCell(source.cells[at], source.cells[at + 1], look);
      } else {
        wanted[static_cast<size_t>(c)] = outside;
      }
    }
    uint32_t* shown = &state.shown[static_cast<size_t>(r) * columns];
    int c = 0;
    while (c < columns) {
      if (shown[c] == wanted[static_cast<size_t>(c)]) {
        ++c;
        continue;
      }
      int last = c;
      for (int j = c + 1; j < columns && j - last - 1 <= kBridgeCells; ++j) {
        if (shown[j] != wanted[static_cast<size_t>(j)]) last = j;
      }
      MoveTo(state, out, c, r, look);
      for (int j = c; j <= last; ++j) {
        WriteCell(state, out, wanted[static_cast<size_t>(j)], j, look);
        shown[j] = wanted[static_cast<size_t>(j)];
      }
      c = last + 1;
    }
  }
  const int cursorColumn = source.cursorColumn - 1 - source.originColumn;
  const int cursorRow = source.cursorRow - 1 - source.originRow;
  if (cursorColumn >= 0 && cursorColumn < columns && cursorRow >= 0 && cursorRow < rows) {
    MoveTo(state, out, cursorColumn, cursorRow, look);
  }
}
