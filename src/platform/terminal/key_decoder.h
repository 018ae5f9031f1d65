#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Turns the bytes a terminal sends into the key codes a PC keyboard gives and into pointer
// reports. Pure: the caller reads the bytes, tells the time and calls back when the deadline
// passes; nothing here reads a clock or sleeps.
//
// Key codes are what the old keyboard service returned: a character key is one byte (its
// character code), an extended key is two bytes, 0 and then the scan code (Up is 0,72).

// One pointer report. col/row are 1-based screen cells and are not clipped: a report from
// outside the window may carry 0, negative or large values. buttons holds the state after
// the report: bit 0 left, bit 1 right, bit 2 middle.
struct PointerReport {
  int col;
  int row;
  uint8_t buttons;
  friend bool operator==(const PointerReport&, const PointerReport&) = default;
};

struct KeyDecoder {
  std::string pending;  // the bytes of one item (sequence or character) not yet complete
  long lastByteMs = 0;  // when the latest pending byte arrived
  int escDelayMs = 25;  // how long a started sequence may wait for its next byte
  bool utf8 = true;     // input bytes >= 128 are UTF-8 rather than code page 437
  uint8_t buttons = 0;  // pointer buttons held, as reported last
  bool afterCarriageReturn = false;  // the last byte decoded was CR
  // An overlong sequence was cut off: its remaining bytes, up to and with its final byte, are
  // skipped as they come, whatever reads they come in.
  bool skippingSequence = false;
};

void KeyDecoderReset(KeyDecoder& d, int escDelayMs = 25, bool utf8 = true);

// Feeds bytes that arrived at nowMs. Decoded keys are appended to keys, pointer reports to
// pointer, both in arrival order. Anything still pending from an earlier feed whose delay had
// already run out is resolved first, as KeyDecoderTimeout would have done.
void KeyDecoderFeed(KeyDecoder& d, std::string_view bytes, long nowMs, std::vector<uint8_t>& keys,
                    std::vector<PointerReport>& pointer);

// Called when no byte arrived: once the delay has run out since the latest pending byte, a
// lone Esc becomes the Esc key and an incomplete sequence is resolved or dropped.
void KeyDecoderTimeout(KeyDecoder& d, long nowMs, std::vector<uint8_t>& keys,
                       std::vector<PointerReport>& pointer);

// Milliseconds from nowMs until KeyDecoderTimeout must be called (0 when overdue), or -1
// when nothing is pending.
long KeyDecoderPendingDeadline(const KeyDecoder& d, long nowMs);

// End of input: everything pending is resolved now (a lone Esc becomes the Esc key).
void KeyDecoderFlush(KeyDecoder& d, std::vector<uint8_t>& keys,
                     std::vector<PointerReport>& pointer);
