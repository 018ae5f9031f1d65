#pragma once

#include <cstdint>
#include <string>

// Code page 437, the character set of the PC text screen, and its translation to what a
// terminal can show. Pure tables: no I/O.

// The glyph the PC screen shows for a byte. The control range shows its glyphs (1 is the
// smiling face) because video memory never interprets them; 0 shows as a blank.
char32_t Cp437ToUnicode(uint8_t byte);

// Appends the UTF-8 encoding of cp; surrogates and values past U+10FFFF become U+FFFD.
void AppendUtf8(std::string& out, char32_t cp);

// A printable ASCII character (32..126) that stands in for a byte on a terminal without
// UTF-8: frames become + - = |, shades and blocks #, the chevrons < >, blanks stay blank and
// anything else is '?'.
char Cp437AsciiStandIn(uint8_t byte);

// The code page 437 byte for a character, or -1 when the code page has no such character.
// ASCII (0..127) maps to itself, so a control character stays a control character; the
// control-range glyphs (the smiling face and friends) map back to 1..31 and the house to 127.
int UnicodeToCp437(char32_t cp);
