#include "platform/terminal/backend.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/console/console.h"
#include "platform/console/pointer_driver.h"
#include "platform/process.h"
#include "platform/terminal/guard.h"
#include "platform/terminal/key_input.h"
#include "platform/terminal/plain_line.h"
#include "platform/terminal/render.h"
#include "platform/text/cp437.h"

namespace {

constexpr int kDefaultEscDelayMs = 25;
// During long work without a wait, what the program wrote is shown at least this often.
constexpr long kLongWorkFlushMs = 50;

// Read on every character written, so the cheap clock; its few milliseconds of grain do not
// matter against the 50 ms.
long CoarseNowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int EscDelayFromEnvironment() {
  const char* text = std::getenv("ESCDELAY");
  if (text == nullptr || *text == '\0') return kDefaultEscDelayMs;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 0) return kDefaultEscDelayMs;
  return static_cast<int>(std::min(value, 10000L));
}

class TerminalBackend final : public ConsoleBackend {
 public:
  // Takes the terminal of `inputFd` and `outputFd`, whose settings were `original` at start, and
  // whose size is read now. Ready() is false when the terminal could not be set up.
  TerminalBackend(int inputFd, int outputFd, const termios& original);
  ~TerminalBackend() override { Shutdown(); }
  bool Ready() const { return !shutDown_; }

  const char* Name() const override { return "terminal"; }
  void CharacterWritten(int column, int row, uint8_t character) override;
  void CursorMoved() override;
  void LineFed() override;
  void ScreenReset() override;
  void Flush() override;
  void Repaint() override;
  void BreakCheckSet(bool on) override { TerminalSignalKeys(on); }
  void Bell() override { WriteOut("\a"); }
  bool PollInput() override;
  bool WaitForInput(int timeoutMs) override;
  bool InputEnded() const override { return input_.ended; }
  void Sleep(int milliseconds) override;
  long NowMilliseconds() override { return MonotonicMilliseconds(); }
  void UserScreenSaved() override;
  void UserScreenRestored() override;
  int PreferredRows() const override { return ModelRowsForTerminal(rowsAtStart_); }
  bool HasPointer() const override { return true; }
  void Shutdown() override;

 private:
  void WriteOut(std::string_view bytes);
  void ReadTerminalSize();
  // Plain lines on the normal screen.
  void EndPlainLine(bool evenWhenEmpty);
  void ForgetPlainLine();
  void ShowPlainPart();
  // The program's own screen.
  void ClampView();
  void FollowPointerVisibility();
  void RenderNow();
  void MarkDirty();
  bool TakeWakeEvents();
  void HandleWake();
  // Input.
  void ReadInput();
  bool DeliverDecoded();
  void WaitOnDescriptors(bool withInput, long waitMs);

  int outputFd_;
  int rowsAtStart_ = 0;
  TerminalLook look_;
  int terminalColumns_ = 80;
  int terminalRows_ = 24;

  // The program's own screen (the alternate screen) is up, and the frame drawn on it.
  bool ownScreen_ = false;
  // Pointer reports are asked for once the interactive menu shows the pointer; a command-line run
  // never shows it and so never gets reports to drain at its end.
  bool reportsAskedFor_ = false;
  FrameState frame_;
  int viewColumn_ = 0;
  int viewRow_ = 0;
  std::string frameBytes_;

  // Before the program's own screen starts, text goes to the normal screen as plain lines.
  PlainLine plainLine_;
  std::string plainPartShown_;  // the text of the unfinished line that stands on the screen

  bool dirty_ = false;
  long dirtySinceMs_ = 0;

  KeyInput input_;
  bool outputBroken_ = false;
  bool shutDown_ = true;
};

TerminalBackend::TerminalBackend(int inputFd, int outputFd, const termios& original)
    : outputFd_(outputFd) {
  input_.fd = inputFd;
  ReadTerminalSize();
  rowsAtStart_ = terminalRows_;
  look_.utf8 = LocaleCharsetIsUtf8();
  look_.lineFeedReturns = (original.c_oflag & OPOST) && (original.c_oflag & ONLCR);
  look_.colours =
      ColoursForEnvironment(std::getenv("TERM"), std::getenv("COLORTERM"), std::getenv("NO_COLOR"));
  // The Linux console has no alternate screen: the menu would stay standing over the shell.
  const char* term = std::getenv("TERM");
  const bool noAlternateScreen = term != nullptr && std::string_view(term).starts_with("linux");
  if (!TerminalGuardStart(inputFd, outputFd, original, noAlternateScreen)) return;
  if (!TerminalEnterRaw()) {
    TerminalGuardStop();
    return;
  }
  // Standard error is most often this same terminal, drawn over by the program from now on.
  HoldErrorLines();
  ResetFrame(frame_, terminalColumns_, terminalRows_);
  KeyInputStart(input_, inputFd, EscDelayFromEnvironment(), look_.utf8);
  // Raw mode makes the suspend key a key; it still stops the program, as it does everywhere.
  input_.stopKey = TerminalSuspendKey();
  shutDown_ = false;
}

void TerminalBackend::WriteOut(std::string_view bytes) {
  if (outputBroken_ || bytes.empty()) return;
  if (!TerminalWrite(outputFd_, bytes.data(), static_cast<long>(bytes.size()))) {
    outputBroken_ = true;
  }
}

void TerminalBackend::ReadTerminalSize() {
  winsize size{};
  if ((ioctl(outputFd_, TIOCGWINSZ, &size) == 0 || ioctl(input_.fd, TIOCGWINSZ, &size) == 0) &&
      size.ws_col > 0 && size.ws_row > 0) {
    terminalColumns_ = size.ws_col;
    terminalRows_ = size.ws_row;
  }
}

// ---- plain lines on the normal screen ----

// The bytes that make the line on the screen read `text`: the line starts where the cursor stood
// (after what the shell left unfinished there, as DOS wrote its text), so a part already shown is
// only continued, or stepped back over and written again when it changed, never rewritten from
// the left edge.
std::string PlainLineUpdate(const std::string& shown, const std::string& text) {
  if (text.starts_with(shown)) return text.substr(shown.size());
  std::string bytes;
  for (size_t i = 0; i < shown.size(); ++i) {
    // One step back for each character shown, not each byte of its UTF-8 form.
    if ((static_cast<uint8_t>(shown[i]) & 0xC0) != 0x80) bytes += '\b';
  }
  bytes += text;
  bytes += "\x1b[K";
  return bytes;
}

// The pending line comes out and is ended; with nothing pending, an empty line when asked.
void TerminalBackend::EndPlainLine(bool evenWhenEmpty) {
  if (plainLine_.row == 0 && !evenWhenEmpty) return;
  std::string bytes = PlainLineUpdate(plainPartShown_, PlainLineText(plainLine_, look_.utf8));
  bytes += "\r\n";
  WriteOut(bytes);
  ForgetPlainLine();
}

void TerminalBackend::ForgetPlainLine() {
  plainLine_ = PlainLine{};
  plainPartShown_.clear();
}

// An unfinished line is shown as it stands (a prompt before a wait), to be finished later.
void TerminalBackend::ShowPlainPart() {
  if (plainLine_.row == 0) return;
  const std::string text = PlainLineText(plainLine_, look_.utf8);
  WriteOut(PlainLineUpdate(plainPartShown_, text));
  plainPartShown_ = text;
}

// ---- the program's own screen ----

void TerminalBackend::ClampView() {
  // A new geometry comes with a mode switch, whose ScreenReset has put the view back at the top.
  const int modelColumns = ConsoleColumns();
  const int modelRows = ConsoleRows();
  // Sideways the view stands as far left as the cursor lets it: the cursor's column says only
  // which box is up, so once a submenu (whose cursor stands right of it) closes, the main menu
  // is seen whole again with its keys, not cut at the left where the submenu had moved the view.
  // The row being highlighted is kept in view from its key to its end, as far as it fits: the
  // cursor, which stands after its end, would cut the key off on a terminal just too narrow for
  // the submenu box.
  ConsoleFocus focus;
  if (ConsoleFocusNow(focus)) {
    viewColumn_ =
        KeepSpanInView(focus.firstColumn - 1, focus.lastColumn - 1, modelColumns, terminalColumns_);
    viewRow_ = KeepInView(viewRow_, focus.row - 1, modelRows, terminalRows_);
    return;
  }
  viewColumn_ = KeepInView(0, CursorColumn() - 1, modelColumns, terminalColumns_);
  viewRow_ = KeepInView(viewRow_, CursorRow() - 1, modelRows, terminalRows_);
}

void TerminalBackend::FollowPointerVisibility() {
  if (reportsAskedFor_ || !ownScreen_ || !PointerDriverView().visible) return;
  reportsAskedFor_ = true;
  TerminalPointerReports(true);
}

void TerminalBackend::RenderNow() {
  dirty_ = false;
  FollowPointerVisibility();
  // Long work flushes from here without polling, so a resize is taken here too.
  TakeWakeEvents();
  if (!ownScreen_) {
    ShowPlainPart();
    return;
  }
  if (!TerminalIsOurs()) return;
  ClampView();
  FrameSource source;
  source.cells = VideoMemory();
  source.modelColumns = ConsoleColumns();
  source.modelRows = ConsoleRows();
  source.originColumn = viewColumn_;
  source.originRow = viewRow_;
  source.cursorColumn = CursorColumn();
  source.cursorRow = CursorRow();
  frameBytes_.clear();
  RenderFrame(frame_, source, look_, frameBytes_);
  WriteOut(frameBytes_);
}

void TerminalBackend::MarkDirty() {
  const long now = CoarseNowMs();
  if (!dirty_) {
    dirty_ = true;
    dirtySinceMs_ = now;
  } else if (now - dirtySinceMs_ >= kLongWorkFlushMs) {
    RenderNow();
  }
}

// A resize, or the terminal back after a stop: the next frame draws the whole screen anew.
// Returns true when one of them happened.
bool TerminalBackend::TakeWakeEvents() {
  TerminalResumeIfDue();
  const bool resized = TerminalTakeResize();
  const bool redraw = TerminalTakeRedraw();
  if (!resized && !redraw) return false;
  TerminalDrainWake();
  ReadTerminalSize();
  ResetFrame(frame_, terminalColumns_, terminalRows_);
  // The view starts again from the top: kept from a smaller terminal, it would hide the top of
  // the menu for good on a terminal that now holds all of it.
  viewRow_ = 0;
  return true;
}

// ...and the new frame goes out at once.
void TerminalBackend::HandleWake() {
  if (TakeWakeEvents() && ownScreen_) RenderNow();
}

// ---- input ----

bool TerminalBackend::DeliverDecoded() {
  const bool any = !input_.keys.empty() || !input_.pointerReports.empty();
  for (const uint8_t key : input_.keys) ConsoleQueueKey(key);
  for (const PointerReport& report : input_.pointerReports) {
    // The terminal reports its own cells; the driver counts in virtual pixels of the model.
    const int column = std::max(1, report.col + viewColumn_);
    const int row = std::max(1, report.row + viewRow_);
    PointerDriverReport((column - 1) * 8, (row - 1) * 8, report.buttons);
  }
  input_.keys.clear();
  input_.pointerReports.clear();
  return any;
}

// Waits on the terminal (when `withInput`) and the self-pipe for at most waitMs (-1: no limit).
void TerminalBackend::WaitOnDescriptors(bool withInput, long waitMs) {
  pollfd fds[2] = {{TerminalWakeFd(), POLLIN, 0}, {input_.fd, POLLIN, 0}};
  const int count = withInput ? 2 : 1;
  const int timeout = waitMs < 0 ? -1 : static_cast<int>(std::min(waitMs, 1000L * 3600));
  // A wake byte left behind once its flag was taken would end every later wait at once.
  if (poll(fds, static_cast<nfds_t>(count), timeout) > 0 && (fds[0].revents & POLLIN)) {
    TerminalDrainWake();
  }
}

// ---- the hooks ----

void TerminalBackend::CharacterWritten(int column, int row, uint8_t character) {
  if (!ownScreen_ && column >= 1) {
    if (row != plainLine_.row) EndPlainLine(false);
    PlainLinePut(plainLine_, column, row, character, CurrentAttribute());
  }
  MarkDirty();
}

void TerminalBackend::CursorMoved() {
  if (!ownScreen_) EndPlainLine(false);
  MarkDirty();
}

void TerminalBackend::LineFed() {
  if (!ownScreen_) EndPlainLine(true);
}

// A mode switch or a clear starts a screen afresh (the main menu's every full redraw is one), and
// the view goes back to the top as far as the cursor lets it: a view scrolled down on a terminal
// smaller than the screen would otherwise never show the top rows again.
void TerminalBackend::ScreenReset() {
  if (!ownScreen_) EndPlainLine(false);
  viewRow_ = 0;
  MarkDirty();
}

// RenderNow takes a resize or a return from a stop itself, before the frame.
void TerminalBackend::Flush() {
  RenderNow();
}

void TerminalBackend::Repaint() {
  ResetFrame(frame_, terminalColumns_, terminalRows_);
  MarkDirty();
}

void TerminalBackend::ReadInput() {
  ReadArrivedKeys(input_);
  if (!input_.stopAsked) return;
  input_.stopAsked = false;
  TerminalStopNow();
  // Back from the stop: the screen is drawn anew at once.
  HandleWake();
}

bool TerminalBackend::PollInput() {
  HandleWake();
  ReadInput();
  return DeliverDecoded();
}

bool TerminalBackend::WaitForInput(int timeoutMs) {
  RenderNow();
  const long start = MonotonicMilliseconds();
  for (;;) {
    if (PollInput()) return true;
    if (input_.ended) return false;
    const long now = MonotonicMilliseconds();
    long wait = timeoutMs < 0 ? -1 : timeoutMs - (now - start);
    if (timeoutMs >= 0 && wait <= 0) return true;
    const long deadline = KeyDecoderPendingDeadline(input_.decoder, now);
    if (deadline >= 0 && (wait < 0 || deadline < wait)) wait = std::max(deadline, 1L);
    WaitOnDescriptors(true, wait);
  }
}

void TerminalBackend::Sleep(int milliseconds) {
  RenderNow();
  const long end = MonotonicMilliseconds() + milliseconds;
  for (long left = milliseconds; left > 0; left = end - MonotonicMilliseconds()) {
    WaitOnDescriptors(false, left);
    HandleWake();
  }
}

void TerminalBackend::UserScreenSaved() {
  if (ownScreen_) return;
  EndPlainLine(false);
  TerminalEnterAlternateScreen();
  ownScreen_ = true;
  // Changes made before belong to the normal screen; the first frame waits for the program's
  // first wait (or 50 ms of drawing), so no half-drawn screen flashes up.
  dirty_ = false;
  ResetFrame(frame_, terminalColumns_, terminalRows_);
  viewRow_ = 0;
}

void TerminalBackend::UserScreenRestored() {
  if (!ownScreen_) return;
  TerminalLeaveAlternateScreen();
  ownScreen_ = false;
  reportsAskedFor_ = false;
  ForgetPlainLine();
}

void TerminalBackend::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  if (!ownScreen_) EndPlainLine(false);
  ownScreen_ = false;
  TerminalGuardStop();
  ReleaseErrorLines();
}

}  // namespace

int ModelRowsForTerminal(int rows) {
  if (rows >= 50) return 50;
  if (rows >= 28) return 28;
  return 25;
}

std::unique_ptr<ConsoleBackend> MakeTerminalBackend() {
  termios original{};
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO) || tcgetattr(STDIN_FILENO, &original) != 0) {
    return nullptr;
  }
  auto backend = std::make_unique<TerminalBackend>(STDIN_FILENO, STDOUT_FILENO, original);
  if (!backend->Ready()) return nullptr;
  return backend;
}
