#include "platform/text/cp437.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TEST(Cp437, GlyphsAcrossTheTable) {
  struct Case {
    int byte;
    char32_t cp;
  };
  const std::vector<Case> cases = {
      {0x00, 0x0020}, {0x01, 0x263A}, {0x08, 0x25D8}, {0x0A, 0x25D9}, {0x0D, 0x266A},
      {0x10, 0x25BA}, {0x1B, 0x2190}, {0x1F, 0x25BC}, {0x20, 0x0020}, {0x41, 'A'},
      {0x7E, '~'},    {0x7F, 0x2302}, {0x80, 0x00C7}, {0x81, 0x00FC}, {0x82, 0x00E9},
      {0x9E, 0x20A7}, {0x9F, 0x0192}, {0xA9, 0x2310}, {0xAE, 0x00AB}, {0xAF, 0x00BB},
      {0xB0, 0x2591}, {0xB3, 0x2502}, {0xBA, 0x2551}, {0xBF, 0x2510}, {0xC4, 0x2500},
      {0xC5, 0x253C}, {0xC9, 0x2554}, {0xCD, 0x2550}, {0xD9, 0x2518}, {0xDA, 0x250C},
      {0xDB, 0x2588}, {0xDF, 0x2580}, {0xE0, 0x03B1}, {0xE1, 0x00DF}, {0xE6, 0x00B5},
      {0xEA, 0x03A9}, {0xF9, 0x2219}, {0xFA, 0x00B7}, {0xFE, 0x25A0}, {0xFF, 0x00A0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp437ToUnicode(static_cast<uint8_t>(c.byte)), c.cp) << "byte " << c.byte;
  }
}

// Every byte but 0 (shown as the same blank as 32) reads back as itself, which also proves no
// character appears twice in the table.
TEST(Cp437, EveryGlyphMapsBackToItsByte) {
  for (int b = 1; b < 256; ++b) {
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(b))), b) << "byte " << b;
  }
  EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(0)), 32);
}

TEST(Cp437, UnicodeWithoutAGlyphOrAsAlias) {
  struct Case {
    char32_t cp;
    int byte;
  };
  const std::vector<Case> cases = {
      {0x00, 0},      {'\n', 10},     {0x1B, 27},     {0x7F, 127},  // ASCII stays ASCII
      {0x03B2, 0xE1}, {0x03BC, 0xE6}, {0x2126, 0xEA},               // drawn by a neighbour
      {0x20AC, -1},   {0x0080, -1},   {0x00C0, -1},   {0xFFFD, -1}, {0x1F600, -1}, {0x110000, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnicodeToCp437(c.cp), c.byte) << "U+" << std::hex << static_cast<uint32_t>(c.cp);
  }
}

TEST(Cp437, Utf8Encoding) {
  struct Case {
    char32_t cp;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {'A', "A"},
      {0x7F, "\x7f"},
      {0x80, "\xc2\x80"},
      {0x00E9, "\xc3\xa9"},
      {0x07FF, "\xdf\xbf"},
      {0x0800, "\xe0\xa0\x80"},
      {0x2550, "\xe2\x95\x90"},
      {0xFFFF, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x10FFFF, "\xf4\x8f\xbf\xbf"},
      {0xD800, "\xef\xbf\xbd"},  // surrogates and out-of-range values are replaced
      {0xDFFF, "\xef\xbf\xbd"},
      {0x110000, "\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    AppendUtf8(out, c.cp);
    EXPECT_EQ(out, "x" + c.utf8) << "U+" << std::hex << static_cast<uint32_t>(c.cp);
  }
  std::string nul;
  AppendUtf8(nul, 0);
  EXPECT_EQ(nul, std::string(1, '\0'));
}

TEST(Cp437, AsciiStandIns) {
  struct Case {
    int byte;
    char ascii;
  };
  const std::vector<Case> cases = {
      {'A', 'A'}, {' ', ' '}, {'~', '~'}, {0, ' '},   {255, ' '},  // blanks stay blank
      {179, '|'}, {186, '|'}, {196, '-'}, {205, '='},              // lines
      {191, '+'}, {192, '+'}, {197, '+'}, {201, '+'}, {206, '+'},  // corners, crosses
      {180, '+'}, {185, '+'}, {204, '+'}, {217, '+'}, {218, '+'},  // tees and the range ends
      {174, '<'}, {175, '>'},                                      // chevrons
      {176, '#'}, {177, '#'}, {178, '#'}, {219, '#'}, {220, '#'}, {223, '#'}, {254, '#'},
      {1, '?'},   {27, '?'},  {127, '?'}, {130, '?'}, {173, '?'}, {224, '?'}, {253, '?'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp437AsciiStandIn(static_cast<uint8_t>(c.byte)), c.ascii) << "byte " << c.byte;
  }
  // Whatever the byte, the terminal gets one printable character and the columns stay put.
  for (int b = 0; b < 256; ++b) {
    const char c = Cp437AsciiStandIn(static_cast<uint8_t>(b));
    EXPECT_TRUE(c >= 32 && c <= 126) << "byte " << b;
  }
}

// Text is UTF-8 only when all of it is and it holds a character above ASCII, however it comes in
// pieces.
TEST(Cp437, Utf8CheckOverPieces) {
  struct Case {
    std::string text;
    bool utf8;
  };
  const std::vector<Case> cases = {
      {"#*PIAN\xc3\x96*Grand\r\n", true},
      {"\xe2\x95\x90\xf0\x9f\x8e\xb9", true},
      {"#*Pianos\r\n", false},  // ASCII alone says nothing
      {"", false},
      {"#*PIAN\x99\r\n", false},      // code page 437
      {"\xc3\x96 then \x99", false},  // one bad byte anywhere spoils the file
      {"\xcd\xbb", true},             // frame bytes that happen to be UTF-8
      {"\xc3", false},                // cut short at the end
      {"\xe0\x80\xaf", false},        // overlong form
      {"\xed\xa0\x80", false},        // surrogate
      {"\xf4\x90\x80\x80", false},    // past U+10FFFF
  };
  for (const Case& c : cases) {
    for (size_t cut = 0; cut <= c.text.size(); ++cut) {
      Utf8Check check;
      Utf8CheckFeed(check, std::string_view(c.text).substr(0, cut));
      Utf8CheckFeed(check, std::string_view(c.text).substr(cut));
      EXPECT_EQ(Utf8CheckSaysUtf8(check), c.utf8) << "'" << c.text << "' cut at " << cut;
    }
  }
}

TEST(Cp437, Utf8ToCodePageCells) {
  struct Case {
    std::string utf8;
    size_t max;
    std::string cp437;
  };
  const std::vector<Case> cases = {
      {"PIAN\xc3\x96", 255, "PIAN\x99"},
      {"\xc3\xa9\xc2\xab\xc2\xbb\xe2\x95\x90\xe2\x95\x97", 255, "\x82\xae\xaf\xcd\xbb"},
      {"\xe2\x82\xac\xf0\x9f\x8e\xb9!", 255, "?\?!"},  // no cell: one "?" a character
      {"a\xc3\x96\xc3\x96", 2, "a\x99"},               // the cut counts characters
      {std::string(300, 'x'), 255, std::string(255, 'x')},
      {"\xc3!", 255, "?!"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToCp437(c.utf8, c.max), c.cp437) << "'" << c.utf8 << "'";
  }
}

// What the console would show for a text, as UTF-8: glyphs for the high half and the control
// range, and the console's own control bytes doing what they do on the screen.
TEST(Cp437, ScreenTextAsUtf8) {
  struct Case {
    std::string text;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {"Pianos", "Pianos"},
      {"", ""},
      {"Caf\x82 \xAE"
       "1\xAF",
       "Caf\u00e9 \u00ab1\u00bb"},
      {"\xC9\xCD\xBB", "\u2554\u2550\u2557"},
      {std::string("a\0b", 3), "a b"},                           // a NUL cell is a blank
      {"\x01\t\x1A\x7F\xFF", "\u263a\u25cb\u2192\u2302\u00a0"},  // glyphs, not controls
      {"ding\a!", "ding!"},                                      // a bell fills no cell
      {"abc\bX", "abX"},     // a backspace: the next byte replaces
      {"abc\b", "abc"},      // ... and nothing replaced stays shown
      {"\b\bab", "ab"},      // no step back before the start
      {"abcd\rXY", "XYcd"},  // a carriage return goes back to the start
      {"a\nb", "ab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScreenTextToUtf8(c.text), c.utf8) << "text '" << c.text << "'";
  }
}

// Names as the text reports show them: control bytes escaped, the rest as it is; and the columns
// they take, one per UTF-8 character or per byte that begins none.
TEST(Cp437, NamesEscapedAndMeasured) {
  struct Case {
    std::string name, shown;
    size_t columns;
  };
  const std::vector<Case> cases = {
      {"ACPIANO", "ACPIANO", 7},
      {"X\ninstall EVIL", "X\\ninstall EVIL", 15},
      {std::string("A\x00\x01\t\r\x1b[2J\x7f", 10), "A\\x00\\x01\\t\\r\\x1b[2J\\x7f", 24},
      {"GAMES\\EPBRIGHT", "GAMES\\EPBRIGHT", 14},
      {"FL\xc3\xb6TE", "FL\xc3\xb6TE", 5},
      {"FL\x94TE", "FL\x94TE", 5},
      {"\xe2\x82", "\xe2\x82", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(ControlsEscaped(c.name), c.shown);
    EXPECT_EQ(DisplayColumns(ControlsEscaped(c.name)), c.columns);
  }
}

// Each byte of a name has a character of its own in JSON: names that differ in a high byte stay
// apart (as U+FFFD both would read the same), and ASCII and control bytes stay themselves.
TEST(Cp437, NamesAsCodePageCharacters) {
  EXPECT_EQ(Cp437NameToUtf8("\x81"
                            "BER"),
            "\xc3\xbc"
            "BER");
  EXPECT_EQ(Cp437NameToUtf8("\x82"
                            "BER"),
            "\xc3\xa9"
            "BER");
  EXPECT_EQ(Cp437NameToUtf8("X\n\x01Y"), "X\n\x01Y");
  std::vector<std::string> seen;
  for (int byte = 0; byte < 256; ++byte) {
    seen.push_back(Cp437NameToUtf8(std::string(1, static_cast<char>(byte))));
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

}  // namespace
