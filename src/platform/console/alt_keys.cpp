#include "platform/console/alt_keys.h"

namespace {

struct AltChord {
  uint8_t key;
  uint8_t scanCode;
};

// The keys in the order of their scan codes' rows on the PC keyboard; Alt+Tab gives the code of
// Alt+Shift+Tab, the only one the keyboard service had for a Tab chord.
constexpr AltChord kAltChords[] = {
    {8, 14},    {'q', 16},  {'w', 17},  {'e', 18},  {'r', 19},  {'t', 20},  {'y', 21},  {'u', 22},
    {'i', 23},  {'o', 24},  {'p', 25},  {'[', 26},  {']', 27},  {13, 28},   {'a', 30},  {'s', 31},
    {'d', 32},  {'f', 33},  {'g', 34},  {'h', 35},  {'j', 36},  {'k', 37},  {'l', 38},  {';', 39},
    {'\'', 40}, {'`', 41},  {'\\', 43}, {'z', 44},  {'x', 45},  {'c', 46},  {'v', 47},  {'b', 48},
    {'n', 49},  {'m', 50},  {',', 51},  {'.', 52},  {'/', 53},  {'1', 120}, {'2', 121}, {'3', 122},
    {'4', 123}, {'5', 124}, {'6', 125}, {'7', 126}, {'8', 127}, {'9', 128}, {'0', 129}, {'-', 130},
    {'=', 131}, {9, 165},
};

}  // namespace

uint8_t AltChordScanCode(uint8_t character) {
  if (character >= 'A' && character <= 'Z') character = static_cast<uint8_t>(character - 'A' + 'a');
  for (const AltChord& chord : kAltChords) {
    if (chord.key == character) return chord.scanCode;
  }
  return 0;
}

uint8_t AltChordKey(uint8_t scanCode) {
  for (const AltChord& chord : kAltChords) {
    if (chord.scanCode == scanCode) return chord.key;
  }
  return 0;
}
