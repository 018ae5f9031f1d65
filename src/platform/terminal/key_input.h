// Keys read from a descriptor that a terminal or a pipe writes to, through the key decoder: the
// read loop that the terminal and the stream backends share.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/terminal/key_decoder.h"

struct KeyInput {
  int fd = 0;
  KeyDecoder decoder;
  std::vector<uint8_t> keys;  // decoded and not yet handed to the console
  std::vector<PointerReport> pointerReports;
  bool ended = false;  // the input has ended for good; what was pending then is decoded
  // A key that asks for a stop rather than being typed (the terminal's suspend key read in raw
  // mode), 0 for none; stopAsked is set when it came, for the backend to stop the program.
  uint8_t stopKey = 0;
  bool stopAsked = false;
};

// Reads `fd` afresh with a decoder of the given Esc delay and character set.
void KeyInputStart(KeyInput& input, int fd, int escDelayMs, bool utf8);

// Reads what has arrived, without waiting: a bounded number of reads, so that a flood of input
// cannot hold the program, and then a key sequence whose delay has run out is resolved. A closed
// or hung-up input ends it. Returns true when a read got bytes or met the end.
bool ReadArrivedKeys(KeyInput& input);

// The monotonic milliseconds that the decoder's delays are counted in.
long MonotonicMilliseconds();
