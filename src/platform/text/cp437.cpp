/*
 * Converts text between code page 437 bytes, Unicode and UTF-8. A byte finds its character by
 * table index, and UnicodeToCp437 searches the same tables for the way back. UTF-8 is read through
 * DecodeUtf8Char, whose signed length tells its callers how far to step, and written through
 * AppendUtf8. State between calls lives in the caller's Utf8Check alone, except that
 * LocaleCharsetIsUtf8 sets the process locale.
 */
#include "platform/text/cp437.h"

#include <langinfo.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstring>

namespace {

// Glyphs of bytes 0..31; 0 shows as a blank, as an empty screen cell does.
constexpr std::array<char32_t, 32> kLowGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  //
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  //
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  //
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

constexpr char32_t kHouse = 0x2302;  // byte 127

// Bytes 128..255.
constexpr std::array<char32_t, 128> kHighGlyphs = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  //
};

// Searched only after both glyph tables have failed, and only towards code page 437: beta becomes
// 0xE1, but 0xE1 comes back as sharp s.
struct Alias {
  char32_t cp;
  uint8_t byte;
};

// Characters typed on modern keyboards that the PC font draws with a neighbouring glyph:
// the old font used its sharp s for beta and its micro sign for mu.
constexpr std::array<Alias, 3> kAliases = {{
    {0x03B2, 0xE1},  // Greek beta, drawn as sharp s
    {0x03BC, 0xE6},  // Greek mu, drawn as the micro sign
    {0x2126, 0xEA},  // ohm sign, drawn as omega
}};

}  // namespace

char32_t Cp437ToUnicode(uint8_t byte) {
  if (byte < 32) return kLowGlyphs[byte];
  if (byte < 127) return byte;
  if (byte == 127) return kHouse;
  // Byte 128 is entry 0, so 0xE1 (225) reads entry 97, U+00DF.
  return kHighGlyphs[byte - 128];
}

bool Cp437IsBlank(uint8_t byte) {
  return byte == 0 || byte == ' ' || byte == 255;
}

void AppendUtf8(std::string& out, char32_t cp) {
  // Replaced before the length is chosen, so U+FFFD itself goes out, as three bytes.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+2500 takes this branch and becomes E2 94 80.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The line is built as raw bytes, one per cell, and encoded only at the end; in UTF-8 a column
// would no longer be an index. Column never passes the end of cells, so a byte either overwrites
// or appends.
std::string ScreenTextToUtf8(std::string_view text) {
  std::string cells;
  size_t column = 0;
  for (char c : text) {
    switch (c) {
      case '\a':
      case '\n':
        continue;
      case '\b':
        // Only the position moves: "ab\b" still shows "ab", while "ab\bc" shows "ac".
        if (column > 0) --column;
        continue;
      case '\r':
        column = 0;
        continue;
      default:
        break;
    }
    if (column < cells.size()) {
      cells[column] = c;
    } else {
      cells += c;
    }
    ++column;
  }
  std::string out;
  for (char cell : cells) AppendUtf8(out, Cp437ToUnicode(static_cast<uint8_t>(cell)));
  return out;
}

char Cp437AsciiStandIn(uint8_t byte) {
  if (byte >= 32 && byte <= 126) return static_cast<char>(byte);
  // Blank cells must stay blank, or an empty screen would fill with question marks.
  if (byte == 0 || byte == 255) return ' ';
  switch (byte) {
    case 179:  // single vertical
    case 186:  // double vertical
      return '|';
    case 196:  // single horizontal
      return '-';
    case 205:  // double horizontal
      return '=';
    case 174:
      return '<';
    case 175:
      return '>';
    default:
      break;
  }
  // The straight lines in this range (179, 186, 196, 205) have already returned above, so this
  // test must stay after the switch.
  if (byte >= 179 && byte <= 218) return '+';  // corners, tees and crosses
  if ((byte >= 176 && byte <= 178) || (byte >= 219 && byte <= 223) || byte == 254) return '#';
  return '?';
}

int UnicodeToCp437(char32_t cp) {
  if (cp < 128) return static_cast<int>(cp);
  if (cp == kHouse) return 127;
  // Entry 0 is the space, which the ASCII test has already taken. U+00A7 is found here at 21.
  for (size_t i = 1; i < kLowGlyphs.size(); ++i) {
    if (kLowGlyphs[i] == cp) return static_cast<int>(i);
  }
  for (size_t i = 0; i < kHighGlyphs.size(); ++i) {
    if (kHighGlyphs[i] == cp) return static_cast<int>(128 + i);
  }
  for (const Alias& alias : kAliases) {
    if (alias.cp == cp) return alias.byte;
  }
  return -1;
}

std::string ControlsEscaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Plain char may be signed; without the cast, bytes above 127 could compare as negative and be
    // escaped.
    const auto byte = static_cast<uint8_t>(c);
    if (byte >= 32 && byte != 127) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += "\\x";
      // Byte 27 gives 1 and 11, written as \x1b.
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

size_t DisplayColumns(std::string_view text) {
  size_t columns = 0;
  while (!text.empty()) {
    const Utf8Char c = DecodeUtf8Char(text);
    // At least one byte goes each round, so the loop ends on broken text too. A lone E2 94 counts
    // two columns.
    text.remove_prefix(c.length > 0 ? static_cast<size_t>(c.length) : 1);
    ++columns;
  }
  return columns;
}

std::string Cp437NameToUtf8(std::string_view name) {
  std::string out;
  for (const char c : name) {
    const auto byte = static_cast<uint8_t>(c);
    // Keeps 127 as itself, where Cp437ToUnicode would give the house.
    if (byte < 128) {
      out += c;
    } else {
      AppendUtf8(out, Cp437ToUnicode(byte));
    }
  }
  return out;
}

// The first byte is read unchecked, so s must not be empty.
Utf8Char DecodeUtf8Char(std::string_view s) {
  const auto at = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t lead = at(0);
  int length = 0;
  char32_t cp = 0;
  if (lead < 0x80) return {1, lead};
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return {-1, 0};
  }
  for (int i = 1; i < length; ++i) {
    // Reached only when the bytes present have passed their checks, so more input could still
    // complete the character.
    if (static_cast<size_t>(i) >= s.size()) return {0, 0};
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    // Second-byte limits that exclude overlong forms, surrogates and values past U+10FFFF.
    if (i == 1) {
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    // The offending byte is not counted, as it may begin a character itself: E2 94 41 gives -2,
    // and the next call reads 41 as "A".
    if (at(i) < low || at(i) > high) return {-i, 0};
    cp = (cp << 6) | (at(i) & 0x3F);
  }
  return {length, cp};
}

// Once a piece has failed, later ones are ignored. A piece ending in E2 94 leaves those two bytes
// in tail, and an 80 opening the next one completes U+2500.
void Utf8CheckFeed(Utf8Check& check, std::string_view piece) {
  if (!check.valid) return;
  check.tail.append(piece);
  std::string_view rest = check.tail;
  while (!rest.empty()) {
    const Utf8Char c = DecodeUtf8Char(rest);
    if (c.length < 0) {
      check.valid = false;
      break;
    }
    if (c.length == 0) break;
    if (c.length > 1) check.multibyte = true;
    rest.remove_prefix(static_cast<size_t>(c.length));
  }
  // The view points into tail and dangles after the erase; only its size is used, beforehand.
  check.tail.erase(0, check.tail.size() - rest.size());
}

// Meaningful only after the last piece, since a character still cut off in tail makes the answer
// false.
bool Utf8CheckSaysUtf8(const Utf8Check& check) {
  return check.valid && check.tail.empty() && check.multibyte;
}

std::string Utf8ToCp437(std::string_view utf8, size_t maxCharacters) {
  std::string out;
  while (!utf8.empty() && out.size() < maxCharacters) {
    const Utf8Char c = DecodeUtf8Char(utf8);
    const int byte = c.length > 0 ? UnicodeToCp437(c.cp) : -1;
    out += byte >= 0 ? static_cast<char>(byte) : '?';
    // Skips a broken sequence as a whole, so E2 94 41 becomes "?A"; the minimum of 1 keeps the
    // loop moving when the length is 0.
    utf8.remove_prefix(c.length > 0 ? static_cast<size_t>(c.length)
                                    : std::max<size_t>(1, static_cast<size_t>(-c.length)));
  }
  return out;
}

bool LocaleCharsetIsUtf8() {
  // A program starts in the "C" locale, so nl_langinfo would describe that one without this call.
  // If the call fails, the locale stays as it was and is the one asked about.
  setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}
