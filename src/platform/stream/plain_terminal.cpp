// A terminal that can show only plain text (TERM dumb or unset): the stream's lines go out as they
// are, without an escape sequence, while the keys are read as on every other terminal, one at a
// time in raw mode (which depends on the line discipline, not on TERM), not echoed and not held
// until Enter.
#include "platform/stream/plain_terminal.h"

#include <termios.h>
#include <unistd.h>

#include "platform/stream/backend.h"
#include "platform/terminal/guard.h"

namespace {

class PlainTerminalBackend final : public StreamBackend {
 public:
  explicit PlainTerminalBackend(const termios& original)
      : StreamBackend(STDIN_FILENO, STDOUT_FILENO, StreamCharset::kFromLocale) {
    if (!TerminalGuardStart(STDIN_FILENO, STDOUT_FILENO, original)) return;
    if (!TerminalEnterRaw()) {
      TerminalGuardStop();
      return;
    }
    Input().stopKey = TerminalSuspendKey();
    ready_ = true;
  }
  ~PlainTerminalBackend() override { Shutdown(); }
  bool Ready() const { return ready_; }

  const char* Name() const override { return "plain terminal"; }
  bool WritesLines() const override { return true; }
  void BreakCheckSet(bool on) override { TerminalSignalKeys(on); }
  bool PollInput() override {
    const bool got = StreamBackend::PollInput();
    if (Input().stopAsked) {
      Input().stopAsked = false;
      TerminalStopNow();
    }
    return got;
  }
  void Shutdown() override {
    StreamBackend::Shutdown();
    if (!ready_) return;
    ready_ = false;
    TerminalGuardStop();
  }

 private:
  bool ready_ = false;
};

}  // namespace

std::unique_ptr<ConsoleBackend> MakePlainTerminalBackend() {
  termios original{};
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &original) != 0) {
    return nullptr;
  }
  auto backend = std::make_unique<PlainTerminalBackend>(original);
  if (!backend->Ready()) return nullptr;
  return backend;
}
