#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Code page 437, the character set of the PC text screen, and its translation to what a
// terminal can show. Pure tables, but for the one question to the locale.

// The glyph the PC screen shows for a byte. The control range shows its glyphs (1 is the
// smiling face) because video memory never interprets them; 0 shows as a blank.
char32_t Cp437ToUnicode(uint8_t byte);

// The bytes that show as a blank cell: the space, 0 and 255.
bool Cp437IsBlank(uint8_t byte);

// Appends the UTF-8 encoding of cp; surrogates and values past U+10FFFF become U+FFFD.
void AppendUtf8(std::string& out, char32_t cp);

// A text as the console shows it on one line, in UTF-8: each byte as the cell it fills, in its
// glyph. The console's control bytes fill no cell: a bell rings, a backspace steps back over the
// last cell (the next byte takes its place), a carriage return goes back to the start of the
// text and a line feed, which no line of a text file holds, is left out. Every text the program
// prints for other programs (the shell completion, the JSON status) goes through this one place.
std::string ScreenTextToUtf8(std::string_view text);

// A text with its control bytes (0 to 31 and 127) written as C escapes ("\n", "\t", "\x01"), as ls
// and git show them in names: a file name that holds a line feed or an escape sequence can then
// neither forge a line of a report nor drive the terminal. Every other byte stays as it is.
std::string ControlsEscaped(std::string_view text);

// The columns a text takes on a UTF-8 terminal: one per UTF-8 character, and one per byte that
// begins none (a code page 437 byte, which a terminal shows as one replacement character).
size_t DisplayColumns(std::string_view text);

// A name's bytes as code page 437 characters, in UTF-8: the bytes above ASCII as the PC showed
// them, the rest (control bytes too) as themselves. Each byte has its own character, so two
// different names never come out the same.
std::string Cp437NameToUtf8(std::string_view name);

// A printable ASCII character (32..126) that stands in for a byte on a terminal without
// UTF-8: frames become + - = |, shades and blocks #, the chevrons < >, blanks stay blank and
// anything else is '?'.
char Cp437AsciiStandIn(uint8_t byte);

// The code page 437 byte for a character, or -1 when the code page has no such character.
// ASCII (0..127) maps to itself, so a control character stays a control character; the
// control-range glyphs (the smiling face and friends) map back to 1..31 and the house to 127.
int UnicodeToCp437(char32_t cp);

// One UTF-8 character at the start of s. length > 0: a whole character of that many bytes, cp
// holding it; 0: s (not empty) holds only the valid beginning of one; < 0: the first -length bytes
// begin no character (overlong forms, surrogates and values past U+10FFFF are none).
struct Utf8Char {
  int length;
  char32_t cp;
};
Utf8Char DecodeUtf8Char(std::string_view s);

// Checks a text for UTF-8 piece by piece, as it is read.
struct Utf8Check {
  std::string tail;        // the start of a character that the end of the last piece cut off
  bool valid = true;       // nothing that is not UTF-8 seen yet
  bool multibyte = false;  // a character of more than one byte seen
};
void Utf8CheckFeed(Utf8Check& check, std::string_view piece);
// Whether everything fed is UTF-8 that holds a character above ASCII: ASCII alone is no evidence,
// and code page 437 text can pass for UTF-8 by chance only when it holds high bytes.
bool Utf8CheckSaysUtf8(const Utf8Check& check);

// UTF-8 text as code page 437 bytes, at most maxCharacters of them: each character becomes its
// code page 437 byte where the code page has it, else "?", and so does each broken character.
// The cut counts characters, so it never splits one.
std::string Utf8ToCp437(std::string_view utf8, size_t maxCharacters);

// True when the character set of the locale (LC_CTYPE from the environment) is UTF-8, so that
// the glyphs can go out as UTF-8 rather than as the ASCII stand-ins.
bool LocaleCharsetIsUtf8();
