#include "platform/stream/backend.h"

#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>

#include "platform/console/console.h"
#include "platform/console/cp437.h"

namespace {

// How long an Esc waits for the rest of a key sequence; a pipe delivers a sequence in one piece,
// so this only matters for keys typed at a terminal whose output goes elsewhere.
constexpr int kEscDelayMs = 25;
constexpr size_t kReadChunk = 4096;

// A blank cell and an empty one look the same on the screen; neither ends a line.
bool IsBlank(int byte) {
  return byte == ' ' || byte == 0 || byte < 0;
}

}  // namespace

bool LocaleCharsetIsUtf8() {
  setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

StreamBackend::StreamBackend(int inputFd, int outputFd, StreamCharset charset)
    : inputFd_(inputFd), outputFd_(outputFd) {
  utf8_ = charset == StreamCharset::kUtf8 ||
          (charset == StreamCharset::kFromLocale && LocaleCharsetIsUtf8());
  // A reader that goes away (`tlmenu S | head`) must not kill the run half way through a patch.
  std::signal(SIGPIPE, SIG_IGN);
  KeyDecoderReset(decoder_, kEscDelayMs, utf8_);
}

void StreamBackend::CharacterWritten(int column, int row, uint8_t character) {
  if (column < 1) return;
  if (row != pendingRow_) EmitPending(false);
  pendingRow_ = row;
  if (pending_.size() < static_cast<size_t>(column)) pending_.resize(column, -1);
  pending_[column - 1] = character;
}

void StreamBackend::CursorMoved() {
  EmitPending(false);
}
void StreamBackend::LineFed() {
  EmitPending(true);
}
void StreamBackend::ScreenReset() {
  EmitPending(false);
}
void StreamBackend::Flush() {
  EmitPending(false);
}

void StreamBackend::EmitPending(bool evenWhenEmpty) {
  if (pending_.empty() && !evenWhenEmpty) return;
  size_t first = 0;
  while (first < pending_.size() && pending_[first] < 0) ++first;
  size_t end = pending_.size();
  while (end > first && IsBlank(pending_[end - 1])) --end;
  std::string line;
  for (size_t i = first; i < end; ++i) {
    const int byte = pending_[i];
    if (byte >= 32 && byte < 127) {
      line += static_cast<char>(byte);
    } else if (byte < 0) {
      line += ' ';
    } else if (utf8_) {
      AppendUtf8(line, Cp437ToUnicode(static_cast<uint8_t>(byte)));
    } else {
      line += Cp437AsciiStandIn(static_cast<uint8_t>(byte));
    }
  }
  line += '\n';
  pending_.clear();
  pendingRow_ = 0;
  WriteOut(line);
}

void StreamBackend::WriteOut(const std::string& text) {
  size_t done = 0;
  while (!outputBroken_ && done < text.size()) {
    const ssize_t n = write(outputFd_, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{outputFd_, POLLOUT, 0};
      poll(&p, 1, -1);
    } else {
      // A closed pipe or a bad descriptor: the run goes on, its output goes nowhere.
      outputBroken_ = true;
    }
  }
}

bool StreamBackend::DeliverDecoded() {
  const bool any = !keys_.empty();
  for (uint8_t key : keys_) ConsoleQueueKey(key);
  keys_.clear();
  // No pointing device reports through a stream.
  pointerReports_.clear();
  return any;
}

void StreamBackend::EndOfInput() {
  KeyDecoderFlush(decoder_, keys_, pointerReports_);
  DeliverDecoded();
  ended_ = true;
}

bool StreamBackend::ReadAvailable() {
  for (;;) {
    pollfd p{inputFd_, POLLIN, 0};
    const int ready = poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (p.revents & POLLNVAL)) {
      EndOfInput();
      return true;
    }
    if (ready == 0) return false;
    // poll said the input is readable, so one read does not block; the descriptor is left in
    // blocking mode because it may be shared with the shell (a terminal as standard input).
    char buffer[kReadChunk];
    ssize_t n;
    do {
      n = read(inputFd_, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n <= 0) {
      EndOfInput();
      return true;
    }
    KeyDecoderFeed(decoder_, std::string_view(buffer, static_cast<size_t>(n)), NowMilliseconds(),
                   keys_, pointerReports_);
    DeliverDecoded();
    return true;
  }
}

bool StreamBackend::PollInput() {
  if (ended_) return false;
  bool got = false;
  // Drain what is there now, a bounded number of reads so that a fast writer cannot hold us.
  for (int i = 0; i < 16 && !ended_ && ReadAvailable(); ++i) got = true;
  if (!ended_ && KeyDecoderPendingDeadline(decoder_, NowMilliseconds()) == 0) {
    KeyDecoderTimeout(decoder_, NowMilliseconds(), keys_, pointerReports_);
    got = DeliverDecoded() || got;
  }
  return got;
}

bool StreamBackend::WaitForInput(int timeoutMs) {
  const long start = NowMilliseconds();
  while (!ended_) {
    const long now = NowMilliseconds();
    long wait = timeoutMs < 0 ? -1 : std::max(0L, timeoutMs - (now - start));
    const long deadline = KeyDecoderPendingDeadline(decoder_, now);
    if (deadline >= 0 && (wait < 0 || deadline < wait)) wait = deadline;
    pollfd p{inputFd_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(wait));
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 0) {
      PollInput();
      return !ended_;
    }
    if (deadline >= 0 && KeyDecoderPendingDeadline(decoder_, NowMilliseconds()) == 0) {
      KeyDecoderTimeout(decoder_, NowMilliseconds(), keys_, pointerReports_);
      if (DeliverDecoded()) return true;
    }
    if (timeoutMs >= 0 && NowMilliseconds() - start >= timeoutMs) return true;
  }
  return false;
}
