#include "platform/terminal/key_input.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace {

constexpr size_t kReadChunk = 4096;
constexpr int kReadsPerPoll = 16;

void EndOfInput(KeyInput& input) {
  KeyDecoderFlush(input.decoder, input.keys, input.pointerReports);
  input.ended = true;
}

// One read of what the input holds, when poll says there is something; false when nothing was
// there.
bool ReadOnce(KeyInput& input) {
  pollfd p{input.fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return false;
  if (ready < 0 || (p.revents & POLLNVAL)) {
    EndOfInput(input);
    return true;
  }
  // poll said the input is readable, so one read does not block; the descriptor is left in
  // blocking mode because it may be shared with the shell (a terminal as standard input).
  char buffer[kReadChunk];
  ssize_t n;
  do {
    n = read(input.fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  if (n <= 0) {
    // A closed pipe or a hung-up terminal reads as the end of the input (EIO, or 0).
    EndOfInput(input);
    return true;
  }
  KeyDecoderFeed(input.decoder, std::string_view(buffer, static_cast<size_t>(n)),
                 MonotonicMilliseconds(), input.keys, input.pointerReports);
  return true;
}

// The stop key is taken out of what was typed; the scan code of an extended key (the byte after a
// 0) is never one.
void TakeStopKeys(KeyInput& input) {
  if (input.stopKey == 0) return;
  std::vector<uint8_t>& keys = input.keys;
  size_t kept = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == 0 && i + 1 < keys.size()) {
      keys[kept++] = keys[i++];
    } else if (keys[i] == input.stopKey) {
      input.stopAsked = true;
      continue;
    }
    keys[kept++] = keys[i];
  }
  keys.resize(kept);
}

}  // namespace

void KeyInputStart(KeyInput& input, int fd, int escDelayMs, bool utf8) {
  input = KeyInput{};
  input.fd = fd;
  KeyDecoderReset(input.decoder, escDelayMs, utf8);
}

bool ReadArrivedKeys(KeyInput& input) {
  bool got = false;
  for (int i = 0; i < kReadsPerPoll && !input.ended && ReadOnce(input); ++i) got = true;
  if (!input.ended && KeyDecoderPendingDeadline(input.decoder, MonotonicMilliseconds()) == 0) {
    KeyDecoderTimeout(input.decoder, MonotonicMilliseconds(), input.keys, input.pointerReports);
  }
  TakeStopKeys(input);
  return got;
}

long MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
