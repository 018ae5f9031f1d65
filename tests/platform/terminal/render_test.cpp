// The terminal renderer and its colours, checked on the bytes they produce: exact sequences for
// the colour mapping and for small frames, and a replay of many random frames through a small
// terminal model that reads the sequences the renderer uses, so that a wrong cursor or pen
// assumption shows as a wrong cell.
#include "platform/terminal/render.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "platform/terminal/plain_line.h"
#include "platform/text/cp437.h"
#include "support/table.h"

namespace {

// What a first frame is expected to begin with. The pen is reset before the erase because a
// terminal with back-colour erase fills the screen with the current background. Autowrap goes off
// so that a glyph in the last column leaves no wrap pending.
constexpr const char* kClear = "\x1b[0m\x1b[?7l\x1b[H\x1b[2J";

// Both sides of a comparison pass through here, so a failure prints readable sequences instead of
// moving the cursor of the terminal that shows it. UTF-8 bytes are copied as they are.
std::string Escaped(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    if (c == '\x1b') {
      text += "\\e";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else {
      text += c;
    }
  }
  return text;
}

// A model of `columns` x `rows` cells, all blank light grey on black.
struct Model {
  int columns;
  int rows;
  // Two bytes a cell, character then attribute, row after row from the top left.
  std::vector<uint8_t> cells;
  Model(int c, int r) : columns(c), rows(r), cells(static_cast<size_t>(c) * r * 2) {
    for (size_t i = 0; i < cells.size(); i += 2) {
      cells[i] = ' ';
      cells[i + 1] = 0x07;
    }
  }
  // Column and row count from 1. In a model 6 columns wide, column 4 of row 1 starts at byte (0 *
  // 6 + 3) * 2 = 6. The text has to fit in its row, since the index simply runs on into the next
  // one.
  void Put(int column, int row, std::string_view text, uint8_t attribute) {
    for (const char ch : text) {
      const size_t at = (static_cast<size_t>(row - 1) * columns + (column - 1)) * 2;
      cells[at] = static_cast<uint8_t>(ch);
      cells[at + 1] = attribute;
      ++column;
    }
  }
  // The source points into `cells` rather than copying them, so the model must outlive it. The
  // cursor is given in model positions counted from 1, while the origin, the model cell at the
  // view's top left, counts from 0.
  FrameSource Source(int cursorColumn, int cursorRow, int originColumn = 0,
                     int originRow = 0) const {
    FrameSource source;
    source.cells = cells.data();
    source.modelColumns = columns;
    source.modelRows = rows;
    source.originColumn = originColumn;
    source.originRow = originRow;
    source.cursorColumn = cursorColumn;
    source.cursorRow = cursorRow;
    return source;
  }
};

TEST(TerminalColours, PcColourNumbersSwapBlueAndRed) {
  // PC order: black blue green cyan red magenta brown grey, then the bright ones.
  const std::array<int, 16> terminal = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  // The two numberings exchange bits 0 and 2 and keep the bright bit: PC 6 (binary 0110) becomes 3
  // (0011), and PC 12 (1100) becomes 9 (1001).
  for (int pc = 0; pc < 16; ++pc) EXPECT_EQ(TerminalColourIndex(pc), terminal[pc]) << pc;
  EXPECT_EQ(VgaPaletteColour(14), 0xFFFF55u);
  // Brown is the exception in the palette: its green is 0x55, where the pattern of the other dark
  // colours would give 0xAA and a dark yellow.
  EXPECT_EQ(VgaPaletteColour(6), 0xAA5500u);
  EXPECT_EQ(VgaPaletteColour(1), 0x0000AAu);
}

TEST(TerminalColours, AttributesAsSgrInEachMode) {
  struct Case {
    // The low four bits are the foreground and bits 4 to 6 the background. 0x1E is foreground 14,
    // terminal colour 11, hence 93, on background 1, terminal colour 4, hence 44.
    uint8_t attribute;
    TerminalColours colours;
    const char* sgr;
  };
  const Case cases[] = {
      // The program's own colours on a 16-colour terminal.
      {0x1F, TerminalColours::kSixteen, "\x1b[0;97;44m"},  // white on blue
      {0x1E, TerminalColours::kSixteen, "\x1b[0;93;44m"},  // yellow on blue
      {0x71, TerminalColours::kSixteen, "\x1b[0;34;47m"},  // the highlight bar
      {0x79, TerminalColours::kSixteen, "\x1b[0;94;47m"},  // light blue on light grey
      {0x14, TerminalColours::kSixteen, "\x1b[0;31;44m"},  // red on blue
      {0x07, TerminalColours::kSixteen, "\x1b[0;37;40m"},
      {0x36, TerminalColours::kSixteen, "\x1b[0;33;46m"},  // brown on cyan
      {0x9E, TerminalColours::kSixteen, "\x1b[0;93;44m"},  // the blink bit is not shown
      // Eight colours: a bright foreground is bold.
      {0x1E, TerminalColours::kEight, "\x1b[0;1;33;44m"},
      {0x1F, TerminalColours::kEight, "\x1b[0;1;37;44m"},
      {0x71, TerminalColours::kEight, "\x1b[0;34;47m"},
      {0x08, TerminalColours::kEight, "\x1b[0;1;30;40m"},
      // The VGA palette.
      {0x1E, TerminalColours::kTrueColour, "\x1b[0;38;2;255;255;85;48;2;0;0;170m"},
      {0x46, TerminalColours::kTrueColour, "\x1b[0;38;2;170;85;0;48;2;170;0;0m"},
      // Monochrome: the bars in reverse video, bright text bold, the rest plain.
      {0x71, TerminalColours::kMonochrome, "\x1b[0;7m"},
      {0x79, TerminalColours::kMonochrome, "\x1b[0;7m"},
      {0x70, TerminalColours::kMonochrome, "\x1b[0;7m"},
      {0x30, TerminalColours::kMonochrome, "\x1b[0;7m"},
      {0x1F, TerminalColours::kMonochrome, "\x1b[0;1m"},
      {0x1E, TerminalColours::kMonochrome, "\x1b[0;1m"},
      {0x14, TerminalColours::kMonochrome, "\x1b[0m"},
      {0x07, TerminalColours::kMonochrome, "\x1b[0m"},
  };
  for (const Case& c : cases) {
    std::string out;
    // With `false` the pen held by the terminal counts as unknown, so the sequence starts with a
    // reset and names the whole pen. That is why 0x07 in monochrome still gives a bare reset
    // although it equals the default pen.
    AppendPenChange(out, TerminalPen{}, false, PenForAttribute(c.attribute, c.colours), c.colours);
    EXPECT_EQ(Escaped(out), Escaped(c.sgr))
        << "attribute " << int(c.attribute) << " mode " << int(c.colours);
  }
}

TEST(TerminalColours, PenChangesNameOnlyWhatDiffers) {
  struct Case {
    // Both attributes become pens before they are compared, so the mode decides what differs. From
    // 0x1F to 0x17 the colour number drops from 15 to 7, which in eight colours is the same white
    // without bold: just 22 is sent.
    uint8_t from;
    uint8_t to;
    TerminalColours colours;
    const char* sgr;
  };
  const Case cases[] = {
      {0x1F, 0x1F, TerminalColours::kSixteen, ""},
      {0x1F, 0x1E, TerminalColours::kSixteen, "\x1b[93m"},
      {0x1F, 0x71, TerminalColours::kSixteen, "\x1b[34;47m"},
      {0x71, 0x79, TerminalColours::kSixteen, "\x1b[94m"},
      {0x1F, 0x17, TerminalColours::kEight, "\x1b[22m"},
      {0x17, 0x1E, TerminalColours::kEight, "\x1b[1;33m"},
      {0x71, 0x1F, TerminalColours::kMonochrome, "\x1b[1;27m"},
      {0x1F, 0x71, TerminalColours::kMonochrome, "\x1b[22;7m"},
      {0x1F, 0x14, TerminalColours::kTrueColour, "\x1b[38;2;170;0;0m"},
  };
  for (const Case& c : cases) {
    std::string out;
    // `true` says that the terminal really holds the first pen, which allows the short form
    // without a reset, and no bytes at all for equal pens.
    AppendPenChange(out, PenForAttribute(c.from, c.colours), true, PenForAttribute(c.to, c.colours),
                    c.colours);
    EXPECT_EQ(Escaped(out), Escaped(c.sgr)) << int(c.from) << " to " << int(c.to);
  }
}

TEST(TerminalColours, ModeFromTheEnvironment) {
  struct Case {
    // A null pointer stands for an unset variable. A non-empty NO_COLOR wins over the other two,
    // then COLORTERM counts if it is "truecolor" or "24bit", and otherwise TERM decides. The
    // "vte-256color" row guards against taking each name that starts with "vt" for a monochrome
    // terminal.
    const char* term;
    const char* colorTerm;
    const char* noColor;
    TerminalColours colours;
  };
  const Case cases[] = {
      {"xterm-256color", nullptr, nullptr, TerminalColours::kSixteen},
      {"xterm", nullptr, nullptr, TerminalColours::kSixteen},
      {"tmux-256color", nullptr, nullptr, TerminalColours::kSixteen},
      {"vte-256color", nullptr, nullptr, TerminalColours::kSixteen},
      {nullptr, nullptr, nullptr, TerminalColours::kSixteen},
      {"xterm-256color", "truecolor", nullptr, TerminalColours::kTrueColour},
      {"xterm-256color", "24bit", nullptr, TerminalColours::kTrueColour},
      {"xterm-256color", "yes", nullptr, TerminalColours::kSixteen},
      {"linux", nullptr, nullptr, TerminalColours::kEight},
      {"xterm-color", nullptr, nullptr, TerminalColours::kEight},
      {"vt100", nullptr, nullptr, TerminalColours::kMonochrome},
      {"vt220", nullptr, nullptr, TerminalColours::kMonochrome},
      {"xterm-256color", "truecolor", "1", TerminalColours::kMonochrome},
      {"xterm-256color", nullptr, "", TerminalColours::kSixteen},  // empty NO_COLOR is unset
  };
  const auto environment = [](const Case& c) {
    // Null pointers are replaced before they reach std::string, which must not be built from one.
    // The "-" also keeps an unset NO_COLOR apart from an empty one in the case's name.
    return std::string(c.term ? c.term : "(no TERM)") + " " + (c.colorTerm ? c.colorTerm : "-") +
           " " + (c.noColor ? c.noColor : "-");
  };
  ForEachCase(cases, environment, [](const Case& c) {
    EXPECT_EQ(ColoursForEnvironment(c.term, c.colorTerm, c.noColor), c.colours);
  });
}

TEST(TerminalView, KeepsTheCursorInSightMovingNoFurtherThanNeeded) {
  struct Case {
    // Origins and positions count from 0. For position 30 in a view of 24 rows the least move puts
    // it on the last row: 30 - 24 + 1 = 7. The origin stays between 0 and modelSize - viewSize,
    // here 26, or at 0 if the view is larger than the model.
    int origin, position, modelSize, viewSize, expected;
  };
  const Case cases[] = {
      {0, 0, 50, 24, 0},   // in sight already
      {0, 23, 50, 24, 0},  // last row of the view
      {0, 24, 50, 24, 1},  // one past: one row of scrolling
      {0, 30, 50, 24, 7},   {10, 12, 50, 24, 10},
      {10, 5, 50, 24, 5},    // above the view: it comes up to the cursor
      {0, 49, 50, 24, 26},   // bottom of the model
      {40, 45, 50, 24, 26},  // an origin past the end is pulled back
      {7, 10, 25, 30, 0},    // the terminal is larger: the model stands at the top left
      {3, 10, 24, 24, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeepInView(c.origin, c.position, c.modelSize, c.viewSize), c.expected)
        << c.origin << " " << c.position << " " << c.modelSize << " " << c.viewSize;
  }
}

// The submenu's highlighted row runs from its key in column 22 to its side in column 70 (0-based
// 21 to 69) of an 80-column screen.
TEST(TerminalView, KeepsASpanInSightFromItsStart) {
  struct Case {
    // The view moves just far enough to show `last`, but not past `first`: 69 - 60 + 1 = 10 for a
    // view of 60, while a view of 48 would need 22 and is held at 21. The result is then kept
    // inside the model, so 85 - 20 + 1 = 66 becomes 80 - 20 = 60.
    int first, last, modelSize, viewSize, expected;
  };
  const Case cases[] = {
      {21, 69, 80, 49, 21},  // just fits: the key in the first column
      {21, 69, 80, 60, 10},  // room to spare: as far left as the end lets it
      {21, 69, 80, 48, 21},  // too long: seen from its key
      {2, 31, 80, 49, 0},    // the main menu's row, in sight at the left edge
      {70, 85, 80, 20, 60},  // past the model's end: the view stops at the edge
      {21, 69, 80, 80, 0},   // the terminal holds the whole model
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeepSpanInView(c.first, c.last, c.modelSize, c.viewSize), c.expected)
        << c.first << " " << c.last << " " << c.modelSize << " " << c.viewSize;
  }
}

TEST(TerminalFrame, FirstFrameClearsAndDrawsEveryCellThenTheCursor) {
  Model model(6, 2);
  model.Put(1, 1, "\xC9\xCD\xBB", 0x1F);
  model.Put(4, 1, "ab", 0x07);
  model.Put(1, 2, "\xBA", 0x1F);
  model.Put(2, 2, "X", 0x71);
  struct Case {
    // The fields are the colour mode, whether UTF-8 is sent, and whether a line feed also returns
    // to the first column. The first two cases differ in the last one alone, which turns the
    // "\r\n" between the rows into "\n".
    TerminalLook look;
    const char* expected;
  };
  const Case cases[] = {
      {{TerminalColours::kSixteen, true, false},
       "\x1b[97;44m\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\x1b[37;40mab \r\n"
       "\x1b[97;44m\xE2\x95\x91\x1b[34;47mX\x1b[40m    \x1b[1;3H"},
      {{TerminalColours::kSixteen, true, true},
       "\x1b[97;44m\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\x1b[37;40mab \n"
       "\x1b[97;44m\xE2\x95\x91\x1b[34;47mX\x1b[40m    \x1b[1;3H"},
      {{TerminalColours::kMonochrome, false, false},
       "\x1b[1m+=+\x1b[22mab\r\n\x1b[1m|\x1b[22;7mX\x1b[1;3H"},
  };
  for (const Case& c : cases) {
    FrameState state;
    // The state must know the terminal's size before the first frame, and a fresh one per case
    // makes each render start with the clear.
    ResetFrame(state, 6, 2);
    std::string out;
    RenderFrame(state, model.Source(3, 1), c.look, out);
    // On the colour terminals the blanks are drawn, because black (40) is not the default
    // background left by the clear. In monochrome they already look like the cleared screen, so
    // nothing is sent for them. The blanks after X name just the background, as their foreground
    // cannot be seen.
    EXPECT_EQ(Escaped(out), Escaped(std::string(kClear) + c.expected));
  }
}

TEST(TerminalFrame, LaterFramesSendOnlyWhatChanged) {
  Model model(20, 3);
  model.Put(1, 1, "Main menu", 0x1F);
  const TerminalLook look{TerminalColours::kSixteen, true, false};
  FrameState state;
  ResetFrame(state, 20, 3);
  std::string out;
  // This first frame is there to fill the state that the later ones are compared with; its bytes
  // are not checked.
  RenderFrame(state, model.Source(1, 3), look, out);

  out.clear();
  RenderFrame(state, model.Source(1, 3), look, out);
  EXPECT_EQ(out, "") << "an unchanged model writes nothing";

  // One cell in the pen the terminal holds (white; the blanks after the title kept it).
  model.Put(6, 2, "Y", 0x0F);
  out.clear();
  RenderFrame(state, model.Source(1, 3), look, out);
  // After the Y the cursor stands in row 2 and has to return to column 1 of row 3. Carriage return
  // and line feed do that in two bytes, where an absolute move takes more.
  EXPECT_EQ(Escaped(out), Escaped("\x1b[2;6HY\r\n"));

  // The cursor alone.
  out.clear();
  RenderFrame(state, model.Source(5, 3), look, out);
  EXPECT_EQ(Escaped(out), Escaped("\x1b[4C"));

  // Two changes three cells apart are one run; far apart they are two.
  model.Put(1, 1, "m", 0x1F);
  model.Put(5, 1, "M", 0x1F);
  model.Put(15, 1, "Z", 0x1E);
  out.clear();
  // Columns 1 and 5 changed, so "ain" between them is sent again: three bytes are fewer than a
  // cursor move. After the M the cursor is in column 6, nine short of the Z in column 15. The pen
  // still has the black background of the Y, hence the 44 at the start.
  RenderFrame(state, model.Source(5, 3), look, out);
  EXPECT_EQ(Escaped(out), Escaped("\x1b[1H\x1b[44mmainM\x1b[9C\x1b[93mZ\x1b[3;5H"))
      << "the unchanged cells of a short gap are sent again";

  // A blank's foreground cannot be seen: a colour change there sends nothing.
  model.Put(20, 3, " ", 0x0E);
  out.clear();
  RenderFrame(state, model.Source(5, 3), look, out);
  EXPECT_EQ(out, "");
}

TEST(TerminalFrame, TheViewShowsPartOfALargerModel) {
  Model model(10, 6);
  // Each row begins with its own number, so a view that starts at the wrong row shows at once.
  for (int row = 1; row <= 6; ++row) model.Put(1, row, std::string(1, char('0' + row)), 0x07);
  const TerminalLook look{TerminalColours::kSixteen, true, true};
  FrameState state;
  ResetFrame(state, 4, 3);
  std::string out;
  // Origin row 2 puts model rows 3 to 5 in the three-row view. The cursor's row 5 is then the
  // view's last row, where drawing has just ended, so a carriage return alone brings it to column
  // 1.
  RenderFrame(state, model.Source(1, 5, 0, 2), look, out);
  EXPECT_EQ(Escaped(out), Escaped(std::string(kClear) + "\x1b[37;40m3   \n4   \n5   \r"));
}

TEST(TerminalFrame, PlainLinesDropTrailingBlanks) {
  EXPECT_EQ(PlainLineText("ERROR.   ", true), "ERROR.");
  // The explicit length keeps the zero byte, at which a plain literal would end. Inside the line
  // it becomes a space, while the 0xFF at the end counts as a trailing blank and is dropped.
  EXPECT_EQ(PlainLineText(std::string("\xC9\xCD\0x\xFF", 5), true), "\xE2\x95\x94\xE2\x95\x90 x");
  EXPECT_EQ(PlainLineText("\xC9\xCD\xBB \x01", false), "+=+ ?");
  EXPECT_EQ(PlainLineText("", true), "");
}

// ---- replay through a small terminal model ----

struct ToyCell {
  uint8_t glyph = ' ';
  TerminalPen pen;
};

// Reads the sequences the renderer writes, as a terminal with back-colour erase does, and
// fails on anything else.
struct ToyTerminal {
  int columns;
  int rows;
  bool lineFeedReturns;
  bool utf8;
  std::vector<ToyCell> cells;
  int column = 0;
  int row = 0;
  TerminalPen pen;
  // On at the start, as on a real terminal, so the renderer has to switch it off itself.
  bool autowrap = true;
  // Set after a glyph in the last column with autowrap on: the cursor stays there, and the move to
  // the next row waits for the next glyph.
  bool pendingWrap = false;
  // Collects whatever the model cannot accept. Mismatches starts its report with it, so a bad
  // sequence fails the test even if the cells come out right.
  std::string problem;

  ToyTerminal(int c, int r, bool lf, bool u)
      : columns(c), rows(r), lineFeedReturns(lf), utf8(u), cells(static_cast<size_t>(c) * r) {}

  ToyCell& At(int c, int r) { return cells[static_cast<size_t>(r) * columns + c]; }

  void LineFeed() {
    if (row == rows - 1) {
      // A full-screen frame must not scroll, since each row above would then differ from what the
      // renderer remembers.
      problem += "scrolled; ";
    } else {
      ++row;
    }
    if (lineFeedReturns) column = 0;
  }

  void Put(uint8_t glyph) {
    // The postponed wrap is carried out before the glyph is placed. With autowrap off the cursor
    // just stays in the last column, and another glyph there would replace the first.
    if (pendingWrap) {
      column = 0;
      LineFeed();
      pendingWrap = false;
    }
    At(column, row) = {glyph, pen};
    if (column < columns - 1) {
      ++column;
    } else if (autowrap) {
      pendingWrap = true;
    }
  }

  void Sgr(const std::vector<int>& params) {
    for (size_t i = 0; i < params.size(); ++i) {
      const int p = params[i];
      if (p == 0) {
        pen = TerminalPen{};
      } else if (p == 1) {
        pen.bold = true;
      } else if (p == 22) {
        pen.bold = false;
      } else if (p == 7) {
        pen.reverse = true;
      } else if (p == 27) {
        pen.reverse = false;
      } else if (p >= 30 && p <= 37) {
        pen.foreground = p - 30;
      } else if (p >= 90 && p <= 97) {
        pen.foreground = p - 90 + 8;
      } else if (p >= 40 && p <= 47) {
        pen.background = p - 40;
      } else if (p == 39) {
        pen.foreground = TerminalPen::kDefaultColour;
      } else if (p == 49) {
        pen.background = TerminalPen::kDefaultColour;
      } else if ((p == 38 || p == 48) && i + 4 < params.size() && params[i + 1] == 2) {
        // True colours are translated back to palette numbers, so that the pen can be compared
        // with that of PenForAttribute: 255, 255, 85 is 0xFFFF55, PC colour 14, terminal colour
        // 11.
        const uint32_t rgb =
            static_cast<uint32_t>(params[i + 2] << 16 | params[i + 3] << 8 | params[i + 4]);
        int found = -1;
        for (int pc = 0; pc < 16; ++pc) {
          if (VgaPaletteColour(pc) == rgb) found = TerminalColourIndex(pc);
        }
        if (found < 0) problem += "colour not in the palette; ";
        (p == 38 ? pen.foreground : pen.background) = found;
        // Steps over the 2 and the three colour values, which would otherwise be read as
        // parameters of their own.
        i += 4;
      } else {
        // Bright backgrounds (100 to 107) end up here too, so showing the blink bit as a bright
        // background would fail the test.
        problem += "SGR " + std::to_string(p) + "; ";
      }
    }
  }

  void Feed(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      const auto b = static_cast<uint8_t>(bytes[i]);
      if (b == 0x1b) {
        if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
          problem += "ESC without [; ";
          return;
        }
        i += 2;
        bool privateMode = false;
        if (i < bytes.size() && bytes[i] == '?') {
          privateMode = true;
          ++i;
        }
        // One zero to begin with, so a sequence without parameters reads as 0: a bare `m` resets
        // the pen, and a bare `H` goes to the top left.
        std::vector<int> params(1, 0);
        bool given = false;
        while (i < bytes.size() &&
               (std::isdigit(static_cast<unsigned char>(bytes[i])) || bytes[i] == ';')) {
          if (bytes[i] == ';') {
            params.push_back(0);
          } else {
            params.back() = params.back() * 10 + (bytes[i] - '0');
            given = true;
          }
          ++i;
        }
        if (i >= bytes.size()) {
          // Each frame is fed whole, so a sequence must be complete within the output of one
          // RenderFrame call.
          problem += "sequence cut short; ";
          return;
        }
        const char final = bytes[i++];
        pendingWrap = false;
        if (privateMode) {
          if (params[0] == 7) autowrap = final == 'h';
        } else if (final == 'H') {
          // Positions arrive counted from 1, and a missing or zero one means 1. "\x1b[1H"
          // therefore leads to the first column of the first row.
          row = std::clamp((params[0] ? params[0] : 1) - 1, 0, rows - 1);
          column = std::clamp((params.size() > 1 && params[1] ? params[1] : 1) - 1, 0, columns - 1);
        } else if (final == 'C') {
          column = std::min(columns - 1, column + (given && params[0] ? params[0] : 1));
        } else if (final == 'J' && params[0] == 2) {
          // Erased cells take the background of the current pen, and the cursor does not move. A
          // renderer that cleared before resetting its pen would leave coloured blanks here.
          for (ToyCell& cell : cells)
            cell = {' ', TerminalPen{TerminalPen::kDefaultColour, pen.background, false, false}};
        } else if (final == 'm') {
          Sgr(params);
        } else {
          problem += std::string("final ") + final + "; ";
        }
        continue;
      }
      if (b == '\r') {
        column = 0;
        pendingWrap = false;
        ++i;
        continue;
      }
      if (b == '\n') {
        LineFeed();
        pendingWrap = false;
        ++i;
        continue;
      }
      if (b < 0x80) {
        Put(b);
        ++i;
        continue;
      }
      // One UTF-8 sequence.
      int length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or
      // four bytes. E2 95 90 gives 2, then 0x95, then 0x2550, the double line that is byte 0xCD in
      // the code page.
      char32_t cp = b & (0x7F >> length);
      for (int k = 1; k < length; ++k) cp = cp << 6 | (bytes[i + k] & 0x3F);
      i += static_cast<size_t>(length);
      const int byte = UnicodeToCp437(cp);
      if (byte < 0) problem += "glyph outside the code page; ";
      Put(static_cast<uint8_t>(byte));
    }
  }
};

// Compares what the toy terminal shows with the model as the view shows it.
std::string Mismatches(ToyTerminal& terminal, const Model& model, const FrameSource& source,
                       const TerminalLook& look) {
  std::string report = terminal.problem;
  for (int r = 0; r < terminal.rows; ++r) {
    for (int c = 0; c < terminal.columns; ++c) {
      const int mc = source.originColumn + c;
      const int mr = source.originRow + r;
      // A cell beyond the model's edge is expected as the clear left it, blank in the default pen.
      // This happens when the terminal is larger than the model.
      uint8_t glyph = ' ';
      TerminalPen pen;
      if (mc < model.columns && mr < model.rows) {
        const size_t at = (static_cast<size_t>(mr) * model.columns + mc) * 2;
        const uint8_t byte = model.cells[at];
        glyph = (byte == 0 || byte == 255) ? ' ' : byte;
        if (!look.utf8) glyph = static_cast<uint8_t>(Cp437AsciiStandIn(glyph));
        pen = PenForAttribute(model.cells[at + 1], look.colours);
      }
      const ToyCell& shown = terminal.At(c, r);
      bool same = shown.glyph == glyph && shown.pen.background == pen.background &&
                  shown.pen.reverse == pen.reverse;
      // The foreground and boldness of a blank are invisible, and the renderer may leave them
      // stale to save bytes. In reverse video the foreground fills the cell, so there they must
      // match.
      if (glyph != ' ' || pen.reverse) {
        same = same && shown.pen.foreground == pen.foreground && shown.pen.bold == pen.bold;
      }
      if (!same) report += "cell " + std::to_string(c) + "," + std::to_string(r) + "; ";
    }
  }
  // From model positions counted from 1 to view positions counted from 0: column 12 with the
  // origin at 4 is 12 - 1 - 4 = 7, the last column of an 8-column terminal.
  const int cursorColumn = source.cursorColumn - 1 - source.originColumn;
  const int cursorRow = source.cursorRow - 1 - source.originRow;
  if (terminal.column != cursorColumn || terminal.row != cursorRow) report += "cursor; ";
  return report;
}

TEST(TerminalFrame, RandomFramesReplayedShowTheModel) {
  const uint8_t attributes[] = {0x07, 0x1F, 0x1E, 0x71, 0x79, 0x14, 0x70, 0x4F, 0x00, 0x9E};
  // Three of these are shown as blanks (space, 0 and 255), and several others lie outside ASCII,
  // so both the blank rules and the glyph translation are met often.
  const uint8_t characters[] = {' ', 'a', 'b', 'Z', 0xCD, 0xBA, 0xC9, 0x01, 0x00, 0xFF, 0xAE};
  struct Setup {
    int terminalColumns, terminalRows;
    TerminalLook look;
  };
  const Setup setups[] = {
      {12, 6, {TerminalColours::kSixteen, true, false}},
      {12, 6, {TerminalColours::kEight, true, true}},
      {8, 4, {TerminalColours::kTrueColour, true, true}},     // smaller: the view moves
      {15, 9, {TerminalColours::kMonochrome, false, false}},  // larger: cells outside the model
  };
  // The fixed seed, and plain remainders instead of library distributions, give the same frames on
  // each run, so a failing frame number can be reproduced.
  std::mt19937 random(20240601);
  for (const Setup& setup : setups) {
    Model model(12, 6);
    // Terminal and frame state both live through all the frames of a setup. A wrong assumption
    // about cursor or pen is thus carried into later frames until it shows.
    ToyTerminal terminal(setup.terminalColumns, setup.terminalRows, setup.look.lineFeedReturns,
                         setup.look.utf8);
    FrameState state;
    ResetFrame(state, setup.terminalColumns, setup.terminalRows);
    int originColumn = 0;
    int originRow = 0;
    for (int frameNumber = 0; frameNumber < 300; ++frameNumber) {
      // From 0 to 11 changes; with none, the frame may consist of a cursor move or a scrolled view
      // alone.
      const int changes = static_cast<int>(random() % 12);
      for (int k = 0; k < changes; ++k) {
        const size_t cell = random() % (model.cells.size() / 2);
        model.cells[cell * 2] = characters[random() % std::size(characters)];
        model.cells[cell * 2 + 1] = attributes[random() % std::size(attributes)];
      }
      const int cursorColumn = 1 + static_cast<int>(random() % 12);
      const int cursorRow = 1 + static_cast<int>(random() % 6);
      // The previous origin is passed back in, so the view scrolls as it would in use. For 8
      // columns it ranges from 0 to 4, and for the larger terminal it stays at 0.
      originColumn = KeepInView(originColumn, cursorColumn - 1, 12, setup.terminalColumns);
      originRow = KeepInView(originRow, cursorRow - 1, 6, setup.terminalRows);
      const FrameSource source = model.Source(cursorColumn, cursorRow, originColumn, originRow);
      std::string out;
      RenderFrame(state, source, setup.look, out);
      terminal.Feed(out);
      const std::string mismatches = Mismatches(terminal, model, source, setup.look);
      // Stops at the first bad frame, because the frames after it would inherit the damage and
      // hide which sequence caused it.
      ASSERT_EQ(mismatches, "") << "frame " << frameNumber << " of a " << setup.terminalColumns
                                << "x" << setup.terminalRows << " terminal: " << Escaped(out);
    }
  }
}

}  // namespace
