// The Alt chords of the PC keyboard's character keys. Alt held with such a key gave no character,
// only the key's scan code after a 0 (Alt+A is 0, 30). A terminal sends the chord as Esc followed
// by the key's character, so the terminal's key decoder reads it one way and the menus, which
// give a chord with no meaning the meaning of Esc and then its key, read it back the other.
#pragma once

#include <cstdint>

// The scan code of Alt with the key of `character` (a letter in either case, a digit, the
// unshifted punctuation keys, Backspace, Tab, Enter), or 0 when the PC keyboard had no such chord.
uint8_t AltChordScanCode(uint8_t character);

// The key of an Alt chord's scan code, as it gives its character unshifted ('a' for Alt+A,
// Backspace 8, Tab 9, Enter 13), or 0 when the scan code is no chord of a character key.
uint8_t AltChordKey(uint8_t scanCode);
