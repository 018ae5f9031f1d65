// The key decoder fed bytes in arbitrary reads at arbitrary times. How the bytes are split into
// reads must not matter as long as no pause reaches the escape delay: the keys and pointer
// reports equal those of the same bytes fed in one read per stretch between such pauses. The
// bytes are either arbitrary or made of keys from a small table, whose codes must then come out
// in order; printable text without Esc is its own keys.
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

// One read: its length, and the pause before it.
struct Read {
  size_t length;
  long pauseMs;
  bool timeoutFirst;  // the caller's wait ran out before the read, as a poll would
};

// Keys whose bytes mean the same whatever comes before or after them.
struct Key {
  const char* bytes;
  std::vector<uint8_t> codes;
};
const std::vector<Key> kKeys = {
    {"a", {'a'}},
    {"7", {'7'}},
    {" ", {' '}},
    {"\r", {13}},
    {"\t", {9}},
    {"\x7f", {8}},
    {"\x01", {1}},
    {"\x1b[A", {0, 72}},
    {"\x1bOB", {0, 80}},
    {"\x1b[H", {0, 71}},
    {"\x1b[3~", {0, 83}},
    {"\x1bOP", {0, 59}},
    {"\x1b[15~", {0, 63}},
    {"\x1b[24~", {0, 134}},
    {"\x1b[1;5C", {0, 116}},
    {"\x1b[Z", {0, 15}},
    {"\x1b[1;2P", {0, 84}},
    {"\x1b[200~", {}},
    {"\x1bq", {0, 16}},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const bool utf8 = input.ConsumeBool();
  const bool fromKeys = input.ConsumeBool();
  std::string all;
  std::vector<uint8_t> typed;
  if (fromKeys) {
    for (int n = input.ConsumeIntegralInRange(0, 64); n > 0; --n) {
      const Key& key = kKeys[input.ConsumeIntegralInRange<size_t>(0, kKeys.size() - 1)];
      all += key.bytes;
      typed.insert(typed.end(), key.codes.begin(), key.codes.end());
    }
  } else {
    all = input.ConsumeRandomLengthString(400);
  }
  // The reads; what the script leaves over comes in one last read. A pause as long as the delay
  // would end a key half way, so keys from the table come without one.
  std::vector<Read> reads;
  for (size_t taken = 0; taken < all.size();) {
    Read read{all.size() - taken, 0, false};
    if (input.remaining_bytes() > 0) {
      const bool pause = !fromKeys && input.ConsumeIntegralInRange<int>(0, 7) == 0;
      // Never exactly the delay, where "run out" is a matter of definition.
      read.pauseMs = pause ? kDelayMs + input.ConsumeIntegralInRange<long>(1, 1000)
                           : input.ConsumeIntegralInRange<long>(0, kDelayMs - 1);
      read.timeoutFirst = input.ConsumeBool();
      read.length = std::min(read.length, input.ConsumeIntegralInRange<size_t>(1, 24));
    }
    reads.push_back(read);
    taken += read.length;
  }

  // As the reads came.
  Decoded split;
  KeyDecoder decoder;
  KeyDecoderReset(decoder, kDelayMs, utf8);
  long now = 1000;
  size_t at = 0;
  for (const Read& read : reads) {
    now += read.pauseMs;
    if (read.timeoutFirst) KeyDecoderTimeout(decoder, now, split.keys, split.pointer);
    KeyDecoderFeed(decoder, all.substr(at, read.length), now, split.keys, split.pointer);
    at += read.length;
    Check(KeyDecoderPendingDeadline(decoder, now) <= kDelayMs);
  }
  KeyDecoderFlush(decoder, split.keys, split.pointer);

  // One read per stretch between long pauses.
  Decoded whole;
  KeyDecoderReset(decoder, kDelayMs, utf8);
  now = 1000;
  std::string stretch;
  at = 0;
  for (const Read& read : reads) {
    if (read.pauseMs >= kDelayMs && !stretch.empty()) {
      KeyDecoderFeed(decoder, stretch, now, whole.keys, whole.pointer);
      now += kDelayMs + 1;
      stretch.clear();
    }
    stretch += all.substr(at, read.length);
    at += read.length;
  }
  KeyDecoderFeed(decoder, stretch, now, whole.keys, whole.pointer);
  KeyDecoderFlush(decoder, whole.keys, whole.pointer);
  Check(split == whole);

  if (fromKeys) Check(split.keys == typed && split.pointer.empty());
  bool printable = true;
  for (unsigned char c : all) printable = printable && c >= 0x20 && c < 0x7F;
  if (printable) Check(split.keys == std::vector<uint8_t>(all.begin(), all.end()));
  return 0;
}
