#include "platform/stream/backend.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "platform/console/console.h"
#include "platform/process.h"
#include "platform/text/cp437.h"

namespace {

// How long an Esc waits for the rest of a key sequence; a pipe delivers a sequence in one piece,
// so this only matters for keys typed at a terminal whose output goes elsewhere.
constexpr int kEscDelayMs = 25;

}  // namespace

StreamBackend::StreamBackend(int inputFd, int outputFd, StreamCharset charset)
    : outputFd_(outputFd) {
  utf8_ = charset == StreamCharset::kUtf8 ||
          (charset == StreamCharset::kFromLocale && LocaleCharsetIsUtf8());
  // A reader that goes away (`tlmenu S | head`) must not kill the run half way through a patch.
  std::signal(SIGPIPE, SIG_IGN);
  KeyInputStart(input_, inputFd, kEscDelayMs, utf8_);
}

void StreamBackend::CharacterWritten(int column, int row, uint8_t character) {
  if (column < 1) return;
  if (row != pending_.row) EmitPending(false);
  PlainLinePut(pending_, column, row, character, CurrentAttribute());
}

void StreamBackend::CharactersWritten(int column, int row, const uint8_t* characters,
                                      size_t count) {
  if (column < 1 || count == 0) return;
  if (row != pending_.row) EmitPending(false);
  PlainLinePutRun(pending_, column, row, characters, count, CurrentAttribute());
}

void StreamBackend::CursorMoved() {
  EmitPending(false);
}
void StreamBackend::LineFed() {
  EmitPending(true);
}
void StreamBackend::ScreenReset() {
  EmitPending(false);
  PlainLogReset(log_);
}
void StreamBackend::Flush() {
  EmitPending(false);
}

void StreamBackend::EmitPending(bool evenWhenEmpty) {
  if (pending_.row == 0 && !evenWhenEmpty) return;
  const bool repeat = PlainLineOnlyRecolours(log_, pending_);
  PlainLogTake(log_, pending_);
  std::string line = PlainLineText(pending_, utf8_);
  line += '\n';
  PlainLineClear(pending_);
  if (!repeat) WriteOut(line);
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
      // The run goes on, its output goes nowhere. A reader that went away (tlmenu S | head -1)
      // took what it wanted, as a reader that ends other programs by SIGPIPE does; anything else
      // (a full disk, a bad descriptor) lost the log, and the run's end says so.
      outputBroken_ = true;
      if (n == 0 || errno != EPIPE) NoteStandardOutputError(n < 0 && errno != 0 ? errno : EIO);
    }
  }
}

bool StreamBackend::DeliverDecoded() {
  const bool any = !input_.keys.empty();
  for (uint8_t key : input_.keys) ConsoleQueueKey(key);
  input_.keys.clear();
  // No pointing device reports through a stream.
  input_.pointerReports.clear();
  return any;
}

bool StreamBackend::PollInput() {
  if (input_.ended) return false;
  const bool got = ReadArrivedKeys(input_);
  return DeliverDecoded() || got;
}

bool StreamBackend::WaitForInput(int timeoutMs) {
  const long start = NowMilliseconds();
  while (!input_.ended) {
    const long now = NowMilliseconds();
    long wait = timeoutMs < 0 ? -1 : std::max(0L, timeoutMs - (now - start));
    const long deadline = KeyDecoderPendingDeadline(input_.decoder, now);
    if (deadline >= 0 && (wait < 0 || deadline < wait)) wait = deadline;
    pollfd p{input_.fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(wait));
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 0) {
      PollInput();
      return !input_.ended;
    }
    // A sequence whose delay ran out is resolved by the read step, as on every poll.
    if (deadline >= 0 && PollInput()) return true;
    if (timeoutMs >= 0 && NowMilliseconds() - start >= timeoutMs) return true;
  }
  return false;
}

void StreamBackend::Sleep(int milliseconds) {
  if (milliseconds <= 0) return;
  timespec rest{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}
