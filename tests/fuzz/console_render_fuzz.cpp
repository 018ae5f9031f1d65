// The console model driven by arbitrary writes, cursor moves, colours and clears, drawn on a
// terminal by the renderer in frames, with resizes and forgotten frames between them. Each frame
// is replayed on a small screen model of a terminal (cursor motion, SGR, clear, glyphs, autowrap
// off); afterwards every terminal cell must show what the console model holds in the view, and
// the cursor must stand at the model's cursor.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/console/console.h"
#include "platform/console/headless.h"
#include "platform/terminal/render.h"
#include "platform/text/cp437.h"

namespace {

// This flag sits just above the 24 bits of a red, green and blue value, so true-colour black
// (1000000h) can't be mistaken for colour index 0.
constexpr int kRgb = 1 << 24;

struct Cell {
  std::string glyph = "#";  // what a terminal holds before anyone drew: junk
  TerminalPen pen;
};

// A terminal as far as the renderer uses one.
struct Screen {
  int columns = 0, rows = 0;
  std::vector<Cell> cells;
  int column = 0, row = 0;
  TerminalPen pen;
  bool lineFeedReturns = false;

  // The pen survives a resize, but the cells go back to junk, so a cell the renderer fails to
  // repaint shows up in CheckScreen.
  void Resize(int c, int r) {
    columns = c;
    rows = r;
    cells.assign(static_cast<size_t>(c) * r, Cell{});
    column = row = 0;
  }
  Cell& At(int c, int r) { return cells[static_cast<size_t>(r) * columns + c]; }

  void Sgr(const std::vector<int>& codes) {
    for (size_t i = 0; i < codes.size(); ++i) {
      const int code = codes[i];
      if (code == 0) {
        pen = TerminalPen{};
      } else if (code == 1 || code == 22) {
        pen.bold = code == 1;
      } else if (code == 7 || code == 27) {
        pen.reverse = code == 7;
      } else if (code >= 30 && code <= 37) {
        pen.foreground = code - 30;
      } else if (code >= 90 && code <= 97) {
        pen.foreground = code - 90 + 8;
      } else if (code >= 40 && code <= 47) {
        pen.background = code - 40;
      } else if (code == 39 || code == 49) {
        (code == 39 ? pen.foreground : pen.background) = TerminalPen::kDefaultColour;
      } else if ((code == 38 || code == 48) && i + 4 < codes.size() && codes[i + 1] == 2) {
        // For example, 38;2;170;85;0 stores 1AA5500h as the foreground. The four codes after the
        // 38 are skipped here, and the loop's own step passes the 38 itself.
        const int rgb = kRgb | codes[i + 2] << 16 | codes[i + 3] << 8 | codes[i + 4];
        (code == 38 ? pen.foreground : pen.background) = rgb;
        i += 4;
      } else {
        Check(false);  // a code this terminal does not know
      }
    }
  }

  void Csi(const std::string& parameters, char final) {
    std::vector<int> numbers;
    // This has to come before the parsing, which refuses the "?".
    if (final == 'l' && parameters == "?7") return;  // autowrap off: the model never wraps
    int n = 0;
    bool any = false;
    for (char c : parameters) {
      if (c == ';') {
        numbers.push_back(any ? n : 0);
        n = 0;
        any = false;
      } else {
        Check(c >= '0' && c <= '9');
        n = n * 10 + (c - '0');
        any = true;
      }
    }
    // An empty piece counts as 0, so "5;" gives 5 and 0, while no parameters at all leave the list
    // empty.
    if (any || !parameters.empty()) numbers.push_back(any ? n : 0);
    // A missing or zero parameter takes the default, as on a real terminal.
    auto number = [&](size_t i, int otherwise) {
      return i < numbers.size() && numbers[i] > 0 ? numbers[i] : otherwise;
    };
    switch (final) {
      case 'm':
        Sgr(numbers.empty() ? std::vector<int>{0} : numbers);
        break;
      case 'H':
        // Positions on the wire count from 1, here from 0: "5;10H" goes to row 4, column 9.
        row = number(0, 1) - 1;
        column = number(1, 1) - 1;
        Check(row < rows && column < columns);
        break;
      case 'C':
        column += number(0, 1);
        // A terminal would stop at the right edge; the model treats such a move as a renderer
        // error.
        Check(column < columns);
        break;
      case 'J':
        Check(numbers.size() == 1 && numbers[0] == 2);
        // The clear paints with the current pen, so a background colour left set would fill the
        // screen. The cursor stays where it is.
        for (Cell& cell : cells) cell = Cell{" ", pen};
        break;
      default:
        Check(false);
    }
  }

  // Takes the renderer's bytes in order: a sequence runs from ESC [ to its final byte, 40h to 7Eh,
  // and goes to Csi, while anything that isn't CR or LF must be a printable glyph. Incomplete
  // sequences and glyphs fail the check.
  void Play(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      const auto b = static_cast<uint8_t>(bytes[i]);
      if (b == 0x1b) {
        Check(i + 1 < bytes.size() && bytes[i + 1] == '[');
        size_t j = i + 2;
        while (j < bytes.size() && (bytes[j] < 0x40 || bytes[j] > 0x7e)) ++j;
        Check(j < bytes.size());
        Csi(bytes.substr(i + 2, j - i - 2), bytes[j]);
        i = j + 1;
      } else if (b == '\r') {
        column = 0;
        ++i;
      } else if (b == '\n') {
        ++row;
        if (lineFeedReturns) column = 0;
        Check(row < rows);  // a line feed on the bottom row would scroll
        ++i;
      } else {
        Check(b >= 0x20 && b != 0x7f);
        size_t length = 1;
        // The lead byte gives the length of a UTF-8 glyph: E2h starts one of three bytes.
        if (b >= 0xf0) {
          length = 4;
        } else if (b >= 0xe0) {
          length = 3;
        } else if (b >= 0xc0) {
          length = 2;
        }
        Check(i + length <= bytes.size());
        At(column, row) = Cell{bytes.substr(i, length), pen};
        // With autowrap off the cursor stays in the last column, and a further glyph there
        // overwrites the cell.
        if (column + 1 < columns) ++column;
        i += length;
      }
    }
  }
};

// A pen holds a palette index, but in true colour Sgr stores the flagged RGB value. Converting the
// expected colour the same way makes the two comparable.
int ColourSeen(int colour, TerminalColours colours) {
  if (colour == TerminalPen::kDefaultColour || colours != TerminalColours::kTrueColour) {
    return colour;
  }
  return kRgb | static_cast<int>(VgaPaletteColour(TerminalColourIndex(colour)));
}

// What the terminal must show for a model cell (the attribute's pen is the renderer's own,
// tested apart): a blank in any foreground, since none can be seen.
void CheckCell(const Cell& shown, uint8_t character, uint8_t attribute, const TerminalLook& look) {
  const bool blank = character == 0 || character == ' ' || character == 255;
  std::string glyph;
  if (blank) {
    glyph = " ";
  } else if (!look.utf8) {
    glyph = std::string(1, Cp437AsciiStandIn(character));
  } else {
    AppendUtf8(glyph, Cp437ToUnicode(character));
  }
  Check(shown.glyph == glyph);
  const TerminalPen pen = PenForAttribute(attribute, look.colours);
  Check(shown.pen.background == ColourSeen(pen.background, look.colours));
  Check(shown.pen.reverse == pen.reverse);
  // In reverse the foreground fills the cell, so it shows even behind a blank and must match.
  if (!blank || pen.reverse) {
    Check(shown.pen.foreground == ColourSeen(pen.foreground, look.colours));
    Check(shown.pen.bold == pen.bold);
  }
}

void CheckScreen(const Screen& screen, const FrameSource& source, const TerminalLook& look) {
  for (int r = 0; r < screen.rows; ++r) {
    for (int c = 0; c < screen.columns; ++c) {
      const Cell& shown = screen.cells[static_cast<size_t>(r) * screen.columns + c];
      const int mr = source.originRow + r, mc = source.originColumn + c;
      if (mr < source.modelRows && mc < source.modelColumns) {
        // A model cell is two bytes, character then attribute: with 80 columns, row 2, column 5
        // starts at (2 * 80 + 5) * 2 = 330.
        const size_t at = (static_cast<size_t>(mr) * source.modelColumns + mc) * 2;
        CheckCell(shown, source.cells[at], source.cells[at + 1], look);
      } else {
        // Outside the model: a blank in the terminal's own colours.
        Check(shown.glyph == " " && !shown.pen.reverse);
        Check(shown.pen.background == TerminalPen::kDefaultColour);
      }
    }
  }
  // The model's cursor counts from 1 and the view from 0: column 41 with origin 20 lands in
  // terminal column 20.
  const int c = source.cursorColumn - 1 - source.originColumn;
  const int r = source.cursorRow - 1 - source.originRow;
  if (c >= 0 && c < screen.columns && r >= 0 && r < screen.rows) {
    Check(screen.column == c && screen.row == r);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  static const int kModelRows[] = {25, 28, 43, 50};
  HeadlessStart(kModelRows[input.ConsumeIntegralInRange(0, 3)]);
  TerminalLook look;
  look.colours = static_cast<TerminalColours>(input.ConsumeIntegralInRange(0, 3));
  look.utf8 = input.ConsumeBool();
  look.lineFeedReturns = input.ConsumeBool();
  Screen screen;
  screen.lineFeedReturns = look.lineFeedReturns;
  FrameState state;
  // The screen and the frame state must change size together, or the renderer would address cells
  // the screen lacks.
  auto resize = [&] {
    const int columns = input.ConsumeIntegralInRange(1, 100);
    const int rows = input.ConsumeIntegralInRange(1, 60);
    screen.Resize(columns, rows);
    ResetFrame(state, columns, rows);
  };
  resize();
  FrameSource source;
  // The source outlives the frame because KeepInView starts from the previous origin. The view
  // must be settled before RenderFrame, and its output played before CheckScreen compares.
  auto frame = [&] {
    source.cells = VideoMemory();
    source.modelColumns = ConsoleColumns();
    source.modelRows = ConsoleRows();
    source.cursorColumn = CursorColumn();
    source.cursorRow = CursorRow();
    source.originColumn =
        KeepInView(source.originColumn, CursorColumn() - 1, ConsoleColumns(), state.columns);
    source.originRow = KeepInView(source.originRow, CursorRow() - 1, ConsoleRows(), state.rows);
    std::string out;
    RenderFrame(state, source, look, out);
    screen.Play(out);
    CheckScreen(screen, source, look);
  };
  while (input.remaining_bytes() > 0) {
    // Both 6 and 7 fall to the default, so frames are drawn twice as often as any other step is
    // taken.
    switch (input.ConsumeIntegralInRange(0, 7)) {
      case 0:
        ConsoleWrite(input.ConsumeRandomLengthString(40));
        break;
      case 1:
        MoveCursor(input.ConsumeIntegralInRange(1, ConsoleColumns()),
                   input.ConsumeIntegralInRange(1, ConsoleRows()));
        break;
      case 2:
        SetCurrentAttribute(input.ConsumeIntegral<uint8_t>());
        break;
      case 3:
        ClearScreen();
        break;
      case 4:
        resize();
        break;
      case 5:
        // Others wrote to the terminal: the next frame starts afresh.
        for (Cell& cell : screen.cells) cell = Cell{};
        // The size stays the same, but the renderer must no longer count on what it drew before.
        ResetFrame(state, state.columns, state.rows);
        break;
      default:
        frame();
        break;
    }
  }
  // Checks the steps taken since the last drawn frame, and gives even an empty input one frame.
  frame();
  return 0;
}
