/*
 * Runs a program on a pseudo-terminal and feeds all it writes into a libvterm screen that tests
 * can read as text, cells and cursor position. The constructor forks the child, and the emulator
 * advances only inside Pump, which the waiting methods call repeatedly, so a test must wait before
 * it looks at the screen. Pump also returns the emulator's replies to the child and notices its
 * exit. Raw bytes pile up in output beside the drawn screen, so tests can check order as well as
 * appearance.
 */
#include "pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "demo_data.h"

#ifndef TLMENU_BINARY
#define TLMENU_BINARY "build/tlmenu"
#endif

namespace {

// Monotonic time, so a change of the wall clock cannot stretch or cut short a deadline.
long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Called by libvterm while Pump feeds it bytes; user is the session handed over with the
// callbacks.
int OnTermProp(VTermProp prop, VTermValue* value, void* user) {
  auto* session = static_cast<PtySession*>(user);
  if (prop == VTERM_PROP_ALTSCREEN) session->alternateScreen = value->boolean;
  if (prop == VTERM_PROP_MOUSE) session->mouseMode = value->number;
  return 1;
}

// The slots are positional: OnTermProp must stay fourth, where libvterm keeps its terminal
// property callback.
const VTermScreenCallbacks kCallbacks = {
    nullptr, nullptr, nullptr, OnTermProp, nullptr, nullptr, nullptr, nullptr,
};

// The default test comes first because a default colour also carries an indexed or RGB value. Red
// 255, green 128, blue 0 gives kRgb | 0xFF8000.
int ColourOf(VTermColor colour, bool background) {
  if (background ? VTERM_COLOR_IS_DEFAULT_BG(&colour) : VTERM_COLOR_IS_DEFAULT_FG(&colour)) {
    return ScreenCell::kDefault;
  }
  if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
  return ScreenCell::kRgb | colour.rgb.red << 16 | colour.rgb.green << 8 | colour.rgb.blue;
}

// U+2500 takes the three-byte branch and becomes E2 94 80.
void AppendUtf8Char(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

void MakeDemoCollection(const std::string& root) {
  std::string error;
  if (!MakeDemoData(root, &error)) throw std::runtime_error("demo data: " + error);
}

PtySession::PtySession(const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, int columns_, int rows_,
                       const char* binary, bool alternateScreen_)
    : columns(columns_), rows(rows_), withAlternateScreen(alternateScreen_) {
  std::map<std::string, std::string> environment = {
      {"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}, {"PATH", "/usr/bin:/bin"}};
  for (const auto& [name, value] : env) {
    // An empty value removes a default instead of setting it, so {"LANG", ""} starts the child
    // with no LANG at all.
    if (value.empty()) {
      environment.erase(name);
    } else {
      environment[name] = value;
    }
  }
  std::vector<std::string> envText;
  for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);
  const std::string program = binary ? binary : TLMENU_BINARY;
  std::vector<std::string> argText = {program};
  argText.insert(argText.end(), args.begin(), args.end());
  // Everything the child needs is made before the fork.
  std::vector<char*> argv;
  // These pointers lead into argText, which must not change or go away before execve.
  for (std::string& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  // The child gets the slave side as its controlling terminal and standard streams, with the size
  // already set when it first asks.
  pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    // The crash tests end the program by signals that would leave a core file.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // A shell without job control starts background commands with SIGINT and SIGQUIT ignored,
    // and the program keeps an ignored signal ignored; the program under test starts as it
    // would from an interactive shell.
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP}) signal(sig, SIG_DFL);
    execve(argv[0], argv.data(), envp.data());
    // Reached only if execve fails; _exit skips the exit handlers and stream buffers copied from
    // the test process.
    _exit(127);
  }
  // While this descriptor is open, the child's end does not hang up the master, so exit is learnt
  // from waitpid. It also lets TerminalModes work after the child is gone.
  slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  vt = vterm_new(rows, columns);
  vterm_set_utf8(vt, 1);
  screen = vterm_obtain_screen(vt);
  // libvterm keeps this pointer, so the session must stay at the same address.
  vterm_screen_set_callbacks(screen, &kCallbacks, this);
  vterm_screen_enable_altscreen(screen, 1);
  vterm_screen_reset(screen, 1);
}

PtySession::~PtySession() {
  // A child already reaped is not signalled, since its pid may belong to another process by now.
  if (!exited && pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  if (slave >= 0) close(slave);
  if (master >= 0) close(master);
  if (vt) vterm_free(vt);
}

void PtySession::Send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Returns true only when bytes were read. Exit is checked only when there were none, so pending
// output is taken in before the end is noticed.
bool PtySession::Pump(int timeoutMs) {
  pollfd p{master, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0 || !(p.revents & POLLIN)) {
    CheckExit();
    return false;
  }
  char buffer[65536];
  const ssize_t n = read(master, buffer, sizeof buffer);
  if (n <= 0) {
    CheckExit();
    return false;
  }
  // Kept raw, before any mode sequences are removed for the emulator.
  output.append(buffer, static_cast<size_t>(n));
  std::string shown(buffer, static_cast<size_t>(n));
  if (!withAlternateScreen) {
    // A terminal without one ignores the mode whole: the cursor is neither saved nor restored.
    for (const std::string mode : {"\x1b[?1049h", "\x1b[?1049l"}) {
      for (size_t at; (at = shown.find(mode)) != std::string::npos;) shown.erase(at, mode.size());
    }
  }
  vterm_input_write(vt, shown.data(), shown.size());
  vterm_screen_flush_damage(screen);
  if (beforeAnswers) beforeAnswers();
  // The emulator's answers (the status report the program asks for at its end) go back.
  char answer[256];
  for (size_t got; (got = vterm_output_read(vt, answer, sizeof answer)) > 0;) {
    Send(std::string(answer, got));
  }
  return true;
}

void PtySession::CheckExit() {
  if (exited || pid <= 0) return;
  // A successful waitpid reaps the child, so status is filled once and the exited flag prevents a
  // second call.
  if (waitpid(pid, &status, WNOHANG) == pid) exited = true;
}

bool PtySession::WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const long deadline = NowMs() + timeoutMs;
  for (;;) {
    if (done()) return true;
    const long left = deadline - NowMs();
    if (left <= 0) return false;
    // Slices of at most 20 ms let done be tested again even when the child stays silent.
    const bool got = Pump(static_cast<int>(std::min(left, 20L)));
    if (!got && exited) {
      // Whatever the program wrote last is read before giving up.
      while (Pump(20)) {
      }
      return done();
    }
  }
}

// Returns after quietMs without output, or once timeoutMs has passed.
void PtySession::WaitQuiet(int quietMs, int timeoutMs) {
  const long deadline = NowMs() + timeoutMs;
  while (NowMs() < deadline && Pump(quietMs)) {
  }
}

bool PtySession::WaitExit(int timeoutMs) {
  const bool ended = WaitUntil([this] { return exited; }, timeoutMs);
  // Drains what is still buffered in the terminal, so output is complete for the caller.
  while (Pump(30)) {
  }
  return ended;
}

void PtySession::Resize(int newColumns, int newRows) {
  columns = newColumns;
  rows = newRows;
  // The emulator is resized before the ioctl, whose SIGWINCH makes the program redraw for the new
  // size.
  vterm_set_size(vt, rows, columns);
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  ioctl(master, TIOCSWINSZ, &size);
}

// Columns and rows count from 1: Cell(1, 1) reads libvterm's position 0, 0.
ScreenCell PtySession::Cell(int column, int row) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &cell);
  ScreenCell result;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
    AppendUtf8Char(result.text, cell.chars[i]);
  }
  // A cell never written to reads as a space, which keeps later text in its column.
  if (result.text.empty()) result.text.push_back(' ');
  result.foreground = ColourOf(cell.fg, false);
  result.background = ColourOf(cell.bg, true);
  result.bold = cell.attrs.bold;
  result.reverse = cell.attrs.reverse;
  return result;
}

std::string PtySession::Row(int row, int firstColumn, int lastColumn) const {
  // Zero, a negative or a too large lastColumn means the right edge.
  if (lastColumn <= 0 || lastColumn > columns) lastColumn = columns;
  std::string text;
  for (int c = firstColumn; c <= lastColumn; ++c) text += Cell(c, row).text;
  return text;
}

std::string PtySession::Screen() const {
  std::string text;
  for (int r = 1; r <= rows; ++r) {
    std::string line = Row(r);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  return text;
}

// Rows are joined by newlines after their trailing spaces are cut, so text wrapped over two rows
// is not found.
bool PtySession::ScreenContains(const std::string& text) const {
  return Screen().find(text) != std::string::npos;
}

int PtySession::CursorColumn() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
  return pos.col + 1;
}

int PtySession::CursorRow() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
  return pos.row + 1;
}

termios PtySession::TerminalModes() const {
  termios modes{};
  tcgetattr(slave, &modes);
  return modes;
}

// The extra quiet wait lets the program finish drawing after the condition first holds, and the
// result still tells whether it held in time.
bool Settled(PtySession& s, const std::function<bool()>& done) {
  const bool held = s.WaitUntil(done);
  s.WaitQuiet(25);
  return held;
}

std::map<std::string, std::string> DemoEnvironment(
    const std::string& root, const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env = {{"TIMBREX", root + "/timbrex"},
                                            {"WAVEHOME", root + "/wavehome"}};
  // Extra entries win over the two paths; an empty one stays in the map and makes the PtySession
  // constructor drop that variable.
  for (const auto& [name, value] : extra) env[name] = value;
  return env;
}
