#include "platform/terminal/backend.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/pointer_driver.h"
#include "platform/process.h"
#include "platform/stream/backend.h"
#include "platform/terminal/guard.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/render.h"

namespace {

constexpr int kDefaultEscDelayMs = 25;
// During long work without a wait, what the program wrote is shown at least this often.
constexpr long kLongWorkFlushMs = 50;
constexpr size_t kReadChunk = 4096;

int inputFd = 0;
int outputFd = 1;
int rowsAtStart = 0;
TerminalLook look;
int terminalColumns = 80;
int terminalRows = 24;

// The program's own screen (the alternate screen) is up, and the frame drawn on it.
bool ownScreen = false;
// Pointer reports are asked for once the interactive menu shows the pointer; a command-line run
// never shows it and so never gets reports to drain at its end.
bool reportsAskedFor = false;
FrameState frame;
int viewColumn = 0;
int viewRow = 0;
int shownModelColumns = 0;
int shownModelRows = 0;
std::string frameBytes;

// Before the program's own screen starts, text goes to the normal screen as plain lines: the
// bytes written to one row since the last line came out, placed by their columns.
std::string plainLine;
std::vector<bool> plainWritten;
int plainRow = 0;
bool plainPartShown = false;  // the unfinished line stands on the screen already

bool dirty = false;
long dirtySinceMs = 0;

KeyDecoder decoder;
std::vector<uint8_t> keys;
std::vector<PointerReport> pointerReports;
bool inputEnded = false;
bool outputBroken = false;
bool shutDown = true;

long MonotonicMs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Read on every character written, so the cheap clock; its few milliseconds of grain do not
// matter against the 50 ms.
long CoarseNowMs() {
  return MonotonicMs(CLOCK_MONOTONIC_COARSE);
}
long NowMs() {
  return MonotonicMs(CLOCK_MONOTONIC);
}

void WriteOut(std::string_view bytes) {
  if (outputBroken || bytes.empty()) return;
  if (!TerminalWrite(outputFd, bytes.data(), static_cast<long>(bytes.size()))) outputBroken = true;
}

void ReadTerminalSize() {
  winsize size{};
  if ((ioctl(outputFd, TIOCGWINSZ, &size) == 0 || ioctl(inputFd, TIOCGWINSZ, &size) == 0) &&
      size.ws_col > 0 && size.ws_row > 0) {
    terminalColumns = size.ws_col;
    terminalRows = size.ws_row;
  }
}

int EscDelayFromEnvironment() {
  const char* text = std::getenv("ESCDELAY");
  if (text == nullptr || *text == '\0') return kDefaultEscDelayMs;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 0) return kDefaultEscDelayMs;
  return static_cast<int>(std::min(value, 10000L));
}

// ---- plain lines on the normal screen ----

std::string PlainText() {
  size_t first = 0;
  while (first < plainWritten.size() && !plainWritten[first]) ++first;
  return PlainLineText(std::string_view(plainLine).substr(first), look.utf8);
}

void ForgetPlainLine() {
  plainLine.clear();
  plainWritten.clear();
  plainRow = 0;
  plainPartShown = false;
}

// The pending line comes out and is ended; with nothing pending, an empty line when asked.
void EndPlainLine(bool evenWhenEmpty) {
  if (plainRow == 0 && !evenWhenEmpty) return;
  std::string bytes = "\r";
  bytes += PlainText();
  if (plainPartShown) bytes += "\x1b[K";
  bytes += "\r\n";
  WriteOut(bytes);
  ForgetPlainLine();
}

// An unfinished line is shown as it stands (a prompt before a wait), to be finished later.
void ShowPlainPart() {
  if (plainRow == 0) return;
  std::string bytes = "\r";
  bytes += PlainText();
  bytes += "\x1b[K";
  WriteOut(bytes);
  plainPartShown = true;
}

// ---- the program's own screen ----

bool TakeWakeEvents();

void ClampView() {
  const int modelColumns = ConsoleColumns();
  const int modelRows = ConsoleRows();
  if (modelColumns != shownModelColumns || modelRows != shownModelRows) {
    shownModelColumns = modelColumns;
    shownModelRows = modelRows;
    viewColumn = 0;
    viewRow = 0;
  }
  // Sideways the view stands as far left as the cursor lets it: the cursor's column says only
  // which box is up, so once a submenu (whose cursor stands right of it) closes, the main menu
  // is seen whole again with its keys, not cut at the left where the submenu had moved the view.
  viewColumn = KeepInView(0, CursorColumn() - 1, modelColumns, terminalColumns);
  viewRow = KeepInView(viewRow, CursorRow() - 1, modelRows, terminalRows);
}

void FollowPointerVisibility() {
  if (reportsAskedFor || !ownScreen || !PointerDriverView().visible) return;
  reportsAskedFor = true;
  TerminalPointerReports(true);
}

void RenderNow() {
  dirty = false;
  FollowPointerVisibility();
  // Long work flushes from here without polling, so a resize is taken here too.
  TakeWakeEvents();
  if (!ownScreen) {
    ShowPlainPart();
    return;
  }
  if (!TerminalIsOurs()) return;
  ClampView();
  FrameSource source;
  source.cells = VideoMemory();
  source.modelColumns = ConsoleColumns();
  source.modelRows = ConsoleRows();
  source.originColumn = viewColumn;
  source.originRow = viewRow;
  source.cursorColumn = CursorColumn();
  source.cursorRow = CursorRow();
  frameBytes.clear();
  RenderFrame(frame, source, look, frameBytes);
  WriteOut(frameBytes);
}

void MarkDirty() {
  const long now = CoarseNowMs();
  if (!dirty) {
    dirty = true;
    dirtySinceMs = now;
  } else if (now - dirtySinceMs >= kLongWorkFlushMs) {
    RenderNow();
  }
}

// A resize, or the terminal back after a stop: the next frame draws the whole screen anew.
// Returns true when one of them happened.
bool TakeWakeEvents() {
  TerminalResumeIfDue();
  const bool resized = TerminalTakeResize();
  const bool redraw = TerminalTakeRedraw();
  if (!resized && !redraw) return false;
  TerminalDrainWake();
  ReadTerminalSize();
  ResetFrame(frame, terminalColumns, terminalRows);
  // The view starts again from the top: kept from a smaller terminal, it would hide the top of
  // the menu for good on a terminal that now holds all of it.
  viewRow = 0;
  return true;
}

// ...and the new frame goes out at once.
void HandleWake() {
  if (TakeWakeEvents() && ownScreen) RenderNow();
}

// ---- input ----

bool DeliverDecoded() {
  const bool any = !keys.empty() || !pointerReports.empty();
  for (const uint8_t key : keys) ConsoleQueueKey(key);
  for (const PointerReport& report : pointerReports) {
    // The terminal reports its own cells; the driver counts in virtual pixels of the model.
    const int column = std::max(1, report.col + viewColumn);
    const int row = std::max(1, report.row + viewRow);
    PointerDriverReport((column - 1) * 8, (row - 1) * 8, report.buttons);
  }
  keys.clear();
  pointerReports.clear();
  return any;
}

void EndOfInput() {
  KeyDecoderFlush(decoder, keys, pointerReports);
  inputEnded = true;
}

// One read of what the terminal has sent, when poll says there is something; false when nothing
// was there.
bool ReadAvailable() {
  pollfd p{inputFd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return false;
  if (ready < 0 || (p.revents & POLLNVAL)) {
    EndOfInput();
    return true;
  }
  char buffer[kReadChunk];
  ssize_t n;
  do {
    n = read(inputFd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  if (n <= 0) {
    // A hung-up terminal reads as the end of the input (EIO, or 0).
    EndOfInput();
    return true;
  }
  KeyDecoderFeed(decoder, std::string_view(buffer, static_cast<size_t>(n)), NowMs(), keys,
                 pointerReports);
  return true;
}

bool PollTerminal() {
  HandleWake();
  if (inputEnded) return DeliverDecoded();
  // A bounded number of reads, so that a flood of input cannot hold the program.
  for (int i = 0; i < 16 && !inputEnded && ReadAvailable(); ++i) {
  }
  if (!inputEnded && KeyDecoderPendingDeadline(decoder, NowMs()) == 0) {
    KeyDecoderTimeout(decoder, NowMs(), keys, pointerReports);
  }
  return DeliverDecoded();
}

// Waits on the terminal (when `withInput`) and the self-pipe for at most waitMs (-1: no limit).
void WaitOnDescriptors(bool withInput, long waitMs) {
  pollfd fds[2] = {{TerminalWakeFd(), POLLIN, 0}, {inputFd, POLLIN, 0}};
  const int count = withInput ? 2 : 1;
  const int timeout = waitMs < 0 ? -1 : static_cast<int>(std::min(waitMs, 1000L * 3600));
  // A wake byte left behind once its flag was taken would end every later wait at once.
  if (poll(fds, static_cast<nfds_t>(count), timeout) > 0 && (fds[0].revents & POLLIN)) {
    TerminalDrainWake();
  }
}

class TerminalBackend final : public ConsoleBackend {
 public:
  const char* Name() const override { return "terminal"; }

  void CharacterWritten(int column, int row, uint8_t character) override {
    if (!ownScreen && column >= 1) {
      if (row != plainRow) EndPlainLine(false);
      plainRow = row;
      if (plainLine.size() < static_cast<size_t>(column)) {
        plainLine.resize(static_cast<size_t>(column), ' ');
        plainWritten.resize(static_cast<size_t>(column), false);
      }
      plainLine[static_cast<size_t>(column - 1)] = static_cast<char>(character);
      plainWritten[static_cast<size_t>(column - 1)] = true;
    }
    MarkDirty();
  }

  void CursorMoved() override {
    if (!ownScreen) EndPlainLine(false);
    MarkDirty();
  }

  void LineFed() override {
    if (!ownScreen) EndPlainLine(true);
  }

  void ScreenReset() override {
    if (!ownScreen) EndPlainLine(false);
    MarkDirty();
  }

  void Flush() override {
    HandleWake();
    RenderNow();
  }

  void Bell() override { WriteOut("\a"); }

  bool PollInput() override { return PollTerminal(); }

  bool WaitForInput(int timeoutMs) override {
    RenderNow();
    const long start = NowMs();
    for (;;) {
      if (PollTerminal()) return true;
      if (inputEnded) return false;
      const long now = NowMs();
      long wait = timeoutMs < 0 ? -1 : timeoutMs - (now - start);
      if (timeoutMs >= 0 && wait <= 0) return true;
      const long deadline = KeyDecoderPendingDeadline(decoder, now);
      if (deadline >= 0 && (wait < 0 || deadline < wait)) wait = std::max(deadline, 1L);
      WaitOnDescriptors(true, wait);
    }
  }

  bool InputEnded() const override { return inputEnded; }

  void Sleep(int milliseconds) override {
    RenderNow();
    const long end = NowMs() + milliseconds;
    for (long left = milliseconds; left > 0; left = end - NowMs()) {
      WaitOnDescriptors(false, left);
      HandleWake();
    }
  }

  long NowMilliseconds() override { return NowMs(); }

  void UserScreenSaved() override {
    if (ownScreen) return;
    EndPlainLine(false);
    TerminalEnterAlternateScreen();
    ownScreen = true;
    // Changes made before belong to the normal screen; the first frame waits for the program's
    // first wait (or 50 ms of drawing), so no half-drawn screen flashes up.
    dirty = false;
    ResetFrame(frame, terminalColumns, terminalRows);
    shownModelColumns = shownModelRows = 0;
  }

  void UserScreenRestored() override {
    if (!ownScreen) return;
    TerminalLeaveAlternateScreen();
    ownScreen = false;
    reportsAskedFor = false;
    ForgetPlainLine();
  }

  int PreferredRows() const override { return ModelRowsForTerminal(rowsAtStart); }

  bool HasPointer() const override { return true; }

  void Shutdown() override {
    if (shutDown) return;
    shutDown = true;
    if (!ownScreen) EndPlainLine(false);
    ownScreen = false;
    TerminalGuardStop();
    ReleaseErrorLines();
  }

  ~TerminalBackend() override { Shutdown(); }
};

}  // namespace

int ModelRowsForTerminal(int rows) {
  if (rows >= 50) return 50;
  if (rows >= 28) return 28;
  return 25;
}

ConsoleBackend* MakeTerminalBackend() {
  inputFd = STDIN_FILENO;
  outputFd = STDOUT_FILENO;
  termios original{};
  if (!isatty(inputFd) || !isatty(outputFd) || tcgetattr(inputFd, &original) != 0) return nullptr;
  terminalColumns = 80;
  terminalRows = 24;
  ReadTerminalSize();
  rowsAtStart = terminalRows;
  look.utf8 = LocaleCharsetIsUtf8();
  look.lineFeedReturns = (original.c_oflag & OPOST) && (original.c_oflag & ONLCR);
  look.colours =
      ColoursForEnvironment(std::getenv("TERM"), std::getenv("COLORTERM"), std::getenv("NO_COLOR"));
  // The Linux console has no alternate screen: the menu would stay standing over the shell.
  const char* term = std::getenv("TERM");
  const bool noAlternateScreen = term != nullptr && std::string_view(term).starts_with("linux");
  if (!TerminalGuardStart(inputFd, outputFd, original, noAlternateScreen)) return nullptr;
  if (!TerminalEnterRaw()) {
    TerminalGuardStop();
    return nullptr;
  }
  // Standard error is most often this same terminal, drawn over by the program from now on.
  HoldErrorLines();
  ownScreen = false;
  ResetFrame(frame, terminalColumns, terminalRows);
  viewColumn = viewRow = 0;
  shownModelColumns = shownModelRows = 0;
  ForgetPlainLine();
  dirty = false;
  KeyDecoderReset(decoder, EscDelayFromEnvironment(), look.utf8);
  keys.clear();
  pointerReports.clear();
  reportsAskedFor = false;
  inputEnded = false;
  outputBroken = false;
  shutDown = false;
  return new TerminalBackend;
}
