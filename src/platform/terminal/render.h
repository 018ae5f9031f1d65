// Drawing the console model on a terminal: the PC attribute as terminal colours, and frames
// that send only the cells that changed since the last frame. Pure: the caller hands over the
// model and gets the bytes to write; nothing here touches a file descriptor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What the terminal can show of the PC's colours.
enum class TerminalColours {
  kSixteen,     // SGR 30-37, 90-97 and 40-47
  kEight,       // SGR 30-37 and 40-47; a bright foreground is shown bold
  kTrueColour,  // the VGA palette in 24-bit colour
  kMonochrome,  // no colour (NO_COLOR, or a terminal without colour): bold and reverse video
};

struct TerminalLook {
  TerminalColours colours = TerminalColours::kSixteen;
  bool utf8 = true;  // code page 437 through its Unicode glyphs, else ASCII stand-ins
  // The terminal driver turns a line feed into carriage return and line feed (ONLCR), so a
  // line feed alone starts the next row at its left.
  bool lineFeedReturns = false;
};

// Picks the look from the environment's values (null for an unset variable): NO_COLOR with any
// value but the empty one gives monochrome, COLORTERM truecolor or 24bit the VGA palette, and
// TERM the rest (a few terminals of old have 8 colours or none).
TerminalColours ColoursForEnvironment(const char* term, const char* colorTerm, const char* noColor);

// The terminal's number of a PC colour (0-15): bits 0 and 2 swap places, since the PC counts
// blue-green-red and the terminal red-green-blue.
int TerminalColourIndex(int pcColour);
// The VGA palette's 24-bit value of a PC colour (0xRRGGBB).
uint32_t VgaPaletteColour(int pcColour);

// The terminal's drawing state. Colours are terminal colour numbers (0-15 foreground, 0-7
// background) or kDefaultColour for the terminal's own.
struct TerminalPen {
  static constexpr int kDefaultColour = -1;
  int foreground = kDefaultColour;
  int background = kDefaultColour;
  bool bold = false;
  bool reverse = false;
  friend bool operator==(const TerminalPen&, const TerminalPen&) = default;
};

// The pen that shows a PC attribute (the blink bit is not shown: the program never blinks).
TerminalPen PenForAttribute(uint8_t attribute, TerminalColours colours);

// Appends the SGR sequence that takes the terminal from pen `from` to pen `to`, naming only
// what differs (nothing when they are the same). `fromKnown` false means the terminal's pen is
// not known: the sequence then starts from a reset.
void AppendPenChange(std::string& out, const TerminalPen& from, bool fromKnown,
                     const TerminalPen& to, TerminalColours colours);

// Which part of the model the terminal shows: the top-left model cell (0-based) of the view on
// one axis. When the terminal is smaller than the model the view keeps `position` (0-based) in
// sight, moving no further than it must; otherwise it starts at 0.
int KeepInView(int origin, int position, int modelSize, int viewSize);
// The origin, as far left as it can be, that shows the cells [first, last] (0-based); a span
// longer than the view is shown from its start.
int KeepSpanInView(int first, int last, int modelSize, int viewSize);

// What one frame is drawn from.
struct FrameSource {
  const uint8_t* cells = nullptr;  // text video memory: character, attribute, row after row
  int modelColumns = 80;
  int modelRows = 25;
  int originColumn = 0;  // model cell (0-based) shown in the terminal's top-left corner
  int originRow = 0;
  int cursorColumn = 1;  // the model's cursor (1-based)
  int cursorRow = 1;
};

// What the terminal shows, as the renderer last left it.
struct FrameState {
  int columns = 0;  // terminal size
  int rows = 0;
  std::vector<uint32_t> shown;  // per terminal cell: what it shows, 0 when not known
  int cursorColumn = -1;        // terminal cursor, 0-based; -1 when not known
  int cursorRow = -1;
  TerminalPen pen;
  bool penKnown = false;
  bool clearFirst = true;  // the next frame starts by clearing the screen
};

// Forgets what the terminal shows, for a terminal of the given size: the next frame clears the
// screen and draws every cell (at start, after a resize, after the terminal was used by others).
void ResetFrame(FrameState& state, int columns, int rows);

// Appends the bytes that bring the terminal from what `state` says it shows to the model of
// `source`, with the cursor at the model's cursor, and updates `state`.
void RenderFrame(FrameState& state, const FrameSource& source, const TerminalLook& look,
                 std::string& out);
