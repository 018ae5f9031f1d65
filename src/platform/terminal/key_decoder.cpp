#include "platform/terminal/key_decoder.h"

#include <algorithm>

#include "platform/console/alt_keys.h"
#include "platform/text/cp437.h"

namespace {

constexpr uint8_t kEsc = 27;

// A sequence that has not ended after this many bytes is noise, not a key: it is not held for
// ever, and it is dropped whole, up to its final byte, however its bytes are split across reads
// (were only the bytes held dropped, the rest would be typed as keys, and its digits are menu
// keys).
constexpr size_t kMaxSequence = 64;

using Keys = std::vector<uint8_t>;
using Pointer = std::vector<PointerReport>;

// The scan codes an extended key gives alone and with Shift, Ctrl or Alt held. The old
// keyboard service had separate codes for those chords on the function keys and a few for
// Ctrl and Alt on the cursor keys; where it had none the plain code is given.
struct ExtendedKey {
  uint8_t plain;
  uint8_t shift;
  uint8_t ctrl;
  uint8_t alt;
};

constexpr ExtendedKey kUp = {72, 72, 141, 152};
constexpr ExtendedKey kDown = {80, 80, 145, 160};
constexpr ExtendedKey kLeft = {75, 75, 115, 155};
constexpr ExtendedKey kRight = {77, 77, 116, 157};
constexpr ExtendedKey kHome = {71, 71, 119, 151};
constexpr ExtendedKey kEnd = {79, 79, 117, 159};
constexpr ExtendedKey kPgUp = {73, 73, 132, 153};
constexpr ExtendedKey kPgDn = {81, 81, 118, 161};
constexpr ExtendedKey kInsert = {82, 82, 146, 162};
constexpr ExtendedKey kDelete = {83, 83, 147, 163};
constexpr ExtendedKey kBackTab = {15, 15, 148, 165};

// Function key n (1..12).
constexpr ExtendedKey FunctionKey(int n) {
  if (n <= 10) {
    const auto i = static_cast<uint8_t>(n - 1);
    return {static_cast<uint8_t>(59 + i), static_cast<uint8_t>(84 + i),
            static_cast<uint8_t>(94 + i), static_cast<uint8_t>(104 + i)};
  }
  const auto i = static_cast<uint8_t>(n - 11);
  return {static_cast<uint8_t>(133 + i), static_cast<uint8_t>(135 + i),
          static_cast<uint8_t>(137 + i), static_cast<uint8_t>(139 + i)};
}

// Terminal modifier parameters are 1 + a bit set: 1 Shift, 2 Alt, 4 Ctrl.
constexpr int kShiftBit = 1;
constexpr int kAltBit = 2;
constexpr int kCtrlBit = 4;

void PushExtended(Keys& keys, uint8_t scan) {
  keys.push_back(0);
  keys.push_back(scan);
}

void PushExtended(Keys& keys, const ExtendedKey& key, int modifierBits) {
  if (modifierBits & kAltBit) {
    PushExtended(keys, key.alt);
  } else if (modifierBits & kCtrlBit) {
    PushExtended(keys, key.ctrl);
  } else if (modifierBits & kShiftBit) {
    PushExtended(keys, key.shift);
  } else {
    PushExtended(keys, key.plain);
  }
}

// The scan code of Alt+c for a byte that followed a lone Esc (terminals send Alt as an Esc
// prefix), or 0 when the PC keyboard had no such chord. Both bytes of Backspace and of Enter
// are those keys.
uint8_t AltScanCode(uint8_t c) {
  if (c == 127) c = 8;
  if (c == 10) c = 13;
  return AltChordScanCode(c);
}

// The parameters of a sequence: numbers separated by ';', an empty one read as 0.
// Returns false for anything else (sub-parameters, private markers), which no key uses.
bool ParseParams(std::string_view text, std::vector<int>& params) {
  params.assign(1, 0);
  for (char c : text) {
    if (c == ';') {
      params.push_back(0);
    } else if (c >= '0' && c <= '9') {
      int& p = params.back();
      if (p < 100000) p = p * 10 + (c - '0');
    } else {
      return false;
    }
  }
  return true;
}

int ModifierBits(const std::vector<int>& params, size_t index) {
  if (index >= params.size() || params[index] < 1) return 0;
  return params[index] - 1;
}

// Terminal pointer buttons (0 left, 1 middle, 2 right) as report bits.
uint8_t ButtonBit(int button) {
  switch (button) {
    case 0:
      return 1;
    case 1:
      return 4;
    case 2:
      return 2;
    default:
      return 0;
  }
}

// Applies one pointer event to the held buttons and reports it. Wheel events are no buttons
// the PC pointer had, so they are ignored.
void PointerEvent(KeyDecoder& d, int code, bool release, int col, int row, Pointer& pointer) {
  if (code & 64) return;
  const int button = code & 3;
  if (button == 3) {
    // No button: a release in the old single-release form, or motion with nothing held.
    d.buttons = 0;
  } else if (release) {
    d.buttons &= static_cast<uint8_t>(~ButtonBit(button));
  } else {
    // A press, or a drag, which names a button that is held.
    d.buttons |= ButtonBit(button);
  }
  pointer.push_back({col, row, d.buttons});
}

struct NumberedKey {
  int number;
  ExtendedKey key;
  int addedModifiers;
};

// "Esc [ n ~" keys. Terminals without modifier parameters send shifted F3..F10 as numbers of
// their own; 23 and 24 are F11 and F12 even where Shift+F1 and Shift+F2 send the same.
constexpr NumberedKey kTildeKeys[] = {
    {1, kHome, 0},
    {2, kInsert, 0},
    {3, kDelete, 0},
    {4, kEnd, 0},
    {5, kPgUp, 0},
    {6, kPgDn, 0},
    {7, kHome, 0},
    {8, kEnd, 0},
    {11, FunctionKey(1), 0},
    {12, FunctionKey(2), 0},
    {13, FunctionKey(3), 0},
    {14, FunctionKey(4), 0},
    {15, FunctionKey(5), 0},
    {17, FunctionKey(6), 0},
    {18, FunctionKey(7), 0},
    {19, FunctionKey(8), 0},
    {20, FunctionKey(9), 0},
    {21, FunctionKey(10), 0},
    {23, FunctionKey(11), 0},
    {24, FunctionKey(12), 0},
    {25, FunctionKey(3), kShiftBit},
    {26, FunctionKey(4), kShiftBit},
    {28, FunctionKey(5), kShiftBit},
    {29, FunctionKey(6), kShiftBit},
    {31, FunctionKey(7), kShiftBit},
    {32, FunctionKey(8), kShiftBit},
    {33, FunctionKey(9), kShiftBit},
    {34, FunctionKey(10), kShiftBit},
};

void TildeKey(int n, int modifierBits, Keys& keys) {
  for (const NumberedKey& k : kTildeKeys) {
    if (k.number == n) {
      PushExtended(keys, k.key, modifierBits | k.addedModifiers);
      return;
    }
  }
}

// Keys named by the final letter, shared by the "Esc [" and "Esc O" forms.
constexpr NumberedKey kLetterKeys[] = {
    {'A', kUp, 0},
    {'B', kDown, 0},
    {'C', kRight, 0},
    {'D', kLeft, 0},
    {'H', kHome, 0},
    {'F', kEnd, 0},
    {'P', FunctionKey(1), 0},
    {'Q', FunctionKey(2), 0},
    {'R', FunctionKey(3), 0},
    {'S', FunctionKey(4), 0},
    {'Z', kBackTab, 0},
};

// Returns false when the letter names no key.
bool LetterKey(uint8_t final, int modifierBits, Keys& keys) {
  for (const NumberedKey& k : kLetterKeys) {
    if (k.number == final) {
      PushExtended(keys, k.key, modifierBits);
      return true;
    }
  }
  return false;
}

// A complete "Esc [ text final". Unknown sequences are swallowed.
void CsiSequence(KeyDecoder& d, std::string_view text, uint8_t final, Keys& keys,
                 Pointer& pointer) {
  std::vector<int> params;
  if (!text.empty() && text[0] == '<') {
    if ((final == 'M' || final == 'm') && ParseParams(text.substr(1), params) &&
        params.size() == 3) {
      PointerEvent(d, params[0], final == 'm', params[1], params[2], pointer);
    }
    return;
  }
  if (!ParseParams(text, params)) return;
  if (final == '~') {
    TildeKey(params[0], ModifierBits(params, 1), keys);
  } else {
    LetterKey(final, ModifierBits(params, 1), keys);
  }
}

// A complete "Esc O text final": cursor and function keys in application mode and the
// application keypad. Older terminals put the modifier right after the O ("Esc O 2 P").
void Ss3Sequence(std::string_view text, uint8_t final, Keys& keys) {
  std::vector<int> params;
  if (!ParseParams(text, params)) return;
  const int modifierBits = text.empty() ? 0 : ModifierBits(params, params.size() - 1);
  if (LetterKey(final, modifierBits, keys)) return;
  if (final == 'M') {
    keys.push_back(13);  // keypad Enter
  } else if (final >= 'j' && final <= 'y') {
    keys.push_back(static_cast<uint8_t>("*+,-./0123456789"[final - 'j']));
  } else if (final == 'X') {
    keys.push_back('=');
  }
}

bool IsParamOrIntermediate(uint8_t b) {
  return b >= 0x20 && b <= 0x3F;
}
bool IsFinal(uint8_t b) {
  return b >= 0x40 && b <= 0x7E;
}

// Whether a sequence that has come to `length` bytes without its final byte is too long to be a
// key; its rest is then skipped as it comes (SkipSequence).
bool Overlong(KeyDecoder& d, size_t length) {
  if (length < kMaxSequence) return false;
  d.skippingSequence = true;
  return true;
}

// The decoders below get the pending bytes s, starting at one item. They return how many
// bytes the item used, or 0 when s holds only its beginning and more bytes may complete it.
// When final is set no more bytes will come in time, and they never return 0.

size_t DecodeCsi(KeyDecoder& d, std::string_view s, bool final, Keys& keys, Pointer& pointer) {
  const auto at = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  if (s.size() == 2) {
    if (!final) return 0;
    PushExtended(keys, AltScanCode('['));
    return 2;
  }
  if (at(2) == 'M') {
    // The old pointer report form: three raw bytes, each offset by 32.
    if (s.size() < 6) return final ? s.size() : 0;
    PointerEvent(d, at(3) - 32, false, at(4) - 32, at(5) - 32, pointer);
    return 6;
  }
  if (at(2) == '[') {
    // The Linux console's F1..F5: "Esc [ [ A" .. "Esc [ [ E".
    if (s.size() == 3) return final ? 3 : 0;
    if (!IsFinal(at(3))) return 3;
    if (at(3) >= 'A' && at(3) <= 'E') PushExtended(keys, FunctionKey(at(3) - 'A' + 1), 0);
    return 4;
  }
  for (size_t i = 2; i < s.size(); ++i) {
    const uint8_t b = at(i);
    if (Overlong(d, i)) return i;
    if (IsFinal(b)) {
      CsiSequence(d, s.substr(2, i - 2), b, keys, pointer);
      return i + 1;
    }
    // A control byte breaks the sequence off; it is decoded afresh, so a key that follows a
    // mangled sequence still arrives.
    if (IsParamOrIntermediate(b)) continue;
    if (i > 2) return i;
    PushExtended(keys, AltScanCode('['));
    return 2;
  }
  Overlong(d, s.size());
  return (final || d.skippingSequence) ? s.size() : 0;
}

// The rest of an overlong sequence: its parameter and intermediate bytes and its final byte.
// Another byte ends it as a control byte ends any sequence, and is decoded afresh.
size_t SkipSequence(KeyDecoder& d, std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsParamOrIntermediate(static_cast<uint8_t>(s[i]))) ++i;
  if (i < s.size()) {
    d.skippingSequence = false;
    if (IsFinal(static_cast<uint8_t>(s[i]))) ++i;
  }
  return i;
}

size_t DecodeSs3(KeyDecoder& d, std::string_view s, bool final, Keys& keys) {
  for (size_t i = 2; i < s.size(); ++i) {
    if (Overlong(d, i)) return i;
    const auto b = static_cast<uint8_t>(s[i]);
    if (b >= '0' && b <= ';') continue;
    if (IsFinal(b)) {
      Ss3Sequence(s.substr(2, i - 2), b, keys);
      return i + 1;
    }
    if (i > 2) return i;
    // "Esc O" and then something that continues no sequence: it was Alt+O.
    PushExtended(keys, AltScanCode('O'));
    return 2;
  }
  Overlong(d, s.size());
  if (!final && !d.skippingSequence) return 0;
  if (s.size() > 2) return s.size();
  PushExtended(keys, AltScanCode('O'));
  return 2;
}

size_t DecodeEscape(KeyDecoder& d, std::string_view s, bool final, Keys& keys, Pointer& pointer) {
  if (s.size() == 1) {
    if (!final) return 0;
    keys.push_back(kEsc);
    return 1;
  }
  const auto next = static_cast<uint8_t>(s[1]);
  if (next == '[') return DecodeCsi(d, s, final, keys, pointer);
  if (next == 'O') return DecodeSs3(d, s, final, keys);
  if (next == kEsc) {
    // Esc pressed twice: the first is a key, the second may still start a sequence.
    keys.push_back(kEsc);
    return 1;
  }
  if (const uint8_t scan = AltScanCode(next)) PushExtended(keys, scan);
  return 2;
}

// A UTF-8 character; characters code page 437 lacks are dropped, and so are malformed bytes
// (one at a time, so that what follows them is still read).
size_t DecodeUtf8(std::string_view s, bool final, Keys& keys) {
  const Utf8Char c = DecodeUtf8Char(s);
  if (c.length < 0) return static_cast<size_t>(-c.length);
  if (c.length == 0) return final ? s.size() : 0;
  // Only the upper half is taken: the glyphs of the control range would come out as control
  // keys (a typed smiling face would be Ctrl+A).
  const int byte = UnicodeToCp437(c.cp);
  if (byte >= 128) keys.push_back(static_cast<uint8_t>(byte));
  return static_cast<size_t>(c.length);
}

size_t DecodeItem(KeyDecoder& d, std::string_view s, bool final, Keys& keys, Pointer& pointer) {
  const auto b = static_cast<uint8_t>(s[0]);
  const bool afterCarriageReturn = d.afterCarriageReturn;
  d.afterCarriageReturn = b == 13;
  switch (b) {
    case 0:
      PushExtended(keys, 3);
      return 1;  // Ctrl+@, an extended key on the PC
    case 8:
    case 127:
      keys.push_back(8);
      return 1;  // Backspace, whichever byte the terminal sends
    case 10:
      // A line feed alone is Enter (piped keys end their lines so); after a carriage return it
      // ends the same line, so a DOS line end is one Enter, not two.
      if (!afterCarriageReturn) keys.push_back(13);
      return 1;
    case 13:
      keys.push_back(13);
      return 1;  // Enter
    case kEsc:
      return DecodeEscape(d, s, final, keys, pointer);
    default:
      break;
  }
  if (b >= 128 && d.utf8) return DecodeUtf8(s, final, keys);
  keys.push_back(b);
  return 1;
}

void Drain(KeyDecoder& d, bool final, Keys& keys, Pointer& pointer) {
  size_t pos = 0;
  while (pos < d.pending.size()) {
    const std::string_view rest = std::string_view(d.pending).substr(pos);
    if (d.skippingSequence) {
      pos += SkipSequence(d, rest);
      continue;
    }
    const size_t used = DecodeItem(d, rest, final, keys, pointer);
    if (used == 0) break;
    pos += used;
  }
  d.pending.erase(0, pos);
}

// Once the delay has run out, what is pending is resolved, and the skip of an overlong sequence
// ends: a sequence is sent in one go, so keys typed later are keys.
void ResolveOverdue(KeyDecoder& d, long nowMs, Keys& keys, Pointer& pointer) {
  if (d.pending.empty() && !d.skippingSequence) return;
  if (nowMs - d.lastByteMs < d.escDelayMs) return;
  d.skippingSequence = false;
  Drain(d, true, keys, pointer);
}

}  // namespace

void KeyDecoderReset(KeyDecoder& d, int escDelayMs, bool utf8) {
  d = KeyDecoder{};
  d.escDelayMs = std::max(escDelayMs, 0);
  d.utf8 = utf8;
}

void KeyDecoderFeed(KeyDecoder& d, std::string_view bytes, long nowMs, std::vector<uint8_t>& keys,
                    std::vector<PointerReport>& pointer) {
  ResolveOverdue(d, nowMs, keys, pointer);
  if (bytes.empty()) return;
  d.pending.append(bytes);
  Drain(d, false, keys, pointer);
  // Whatever is left ends in bytes that just arrived, so its wait starts now.
  if (!d.pending.empty() || d.skippingSequence) d.lastByteMs = nowMs;
}

void KeyDecoderTimeout(KeyDecoder& d, long nowMs, std::vector<uint8_t>& keys,
                       std::vector<PointerReport>& pointer) {
  ResolveOverdue(d, nowMs, keys, pointer);
}

long KeyDecoderPendingDeadline(const KeyDecoder& d, long nowMs) {
  if (d.pending.empty()) return -1;
  return std::max(0L, d.lastByteMs + d.escDelayMs - nowMs);
}

void KeyDecoderFlush(KeyDecoder& d, std::vector<uint8_t>& keys,
                     std::vector<PointerReport>& pointer) {
  d.skippingSequence = false;
  Drain(d, true, keys, pointer);
}
