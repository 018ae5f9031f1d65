// The key decoder fed arbitrary bytes in arbitrary reads at arbitrary times. How the bytes are
// split into reads must not matter as long as no pause reaches the escape delay: the keys and
// pointer reports equal those of the same bytes fed in one read per stretch between such pauses.
// Printable text without Esc is its own keys.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/terminal/key_decoder.h"

namespace {

constexpr int kDelayMs = 25;

struct Decoded {
  std::vector<uint8_t> keys;
  std::vector<PointerReport> pointer;
  bool operator==(const Decoded&) const = default;
};

// One read: its bytes, and the pause before it.
struct Read {
  std::string bytes;
  long pauseMs;
  bool timeoutFirst;  // the caller's wait ran out before the read, as a poll would
};

bool Long(long pauseMs) {
  return pauseMs >= kDelayMs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const bool utf8 = input.ConsumeBool();
  std::vector<Read> reads;
  while (input.remaining_bytes() > 0) {
    Read read;
    const bool pause = input.ConsumeIntegralInRange<int>(0, 7) == 0;
    // Never exactly the delay, where "run out" is a matter of definition.
    read.pauseMs = pause ? kDelayMs + input.ConsumeIntegralInRange<long>(1, 1000)
                         : input.ConsumeIntegralInRange<long>(0, kDelayMs - 1);
    read.timeoutFirst = input.ConsumeBool();
    const size_t length = input.ConsumeIntegralInRange<size_t>(1, 24);
    read.bytes = input.ConsumeBytesAsString(length);
    if (read.bytes.empty()) break;
    reads.push_back(read);
  }

  // As the reads came.
  Decoded split;
  KeyDecoder decoder;
  KeyDecoderReset(decoder, kDelayMs, utf8);
  long now = 1000;
  for (const Read& read : reads) {
    now += read.pauseMs;
    if (read.timeoutFirst) KeyDecoderTimeout(decoder, now, split.keys, split.pointer);
    KeyDecoderFeed(decoder, read.bytes, now, split.keys, split.pointer);
    const long deadline = KeyDecoderPendingDeadline(decoder, now);
    Check(deadline <= kDelayMs);
  }
  KeyDecoderFlush(decoder, split.keys, split.pointer);

  // One read per stretch between long pauses.
  Decoded whole;
  KeyDecoderReset(decoder, kDelayMs, utf8);
  now = 1000;
  std::string stretch;
  std::string all;
  for (const Read& read : reads) {
    if (Long(read.pauseMs) && !stretch.empty()) {
      KeyDecoderFeed(decoder, stretch, now, whole.keys, whole.pointer);
      now += kDelayMs + 1;
      stretch.clear();
    }
    stretch += read.bytes;
    all += read.bytes;
  }
  KeyDecoderFeed(decoder, stretch, now, whole.keys, whole.pointer);
  KeyDecoderFlush(decoder, whole.keys, whole.pointer);
  Check(split == whole);

  bool printable = true;
  for (unsigned char c : all) printable = printable && c >= 0x20 && c < 0x7F;
  if (printable) Check(split.keys == std::vector<uint8_t>(all.begin(), all.end()));
  return 0;
}
