// The real program under a pseudo-terminal, its output read by a real terminal emulator
// (libvterm), for end-to-end tests and the terminal benchmarks. Every wait is bounded.
#pragma once

#include <sys/types.h>
#include <termios.h>
#include <vterm.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/fixture.h"

// The main menu's top edge, on line 2 of a terminal that shows UTF-8.
inline const std::string kMainMenuTopLine = "╔═════« Timbrex Lite Menu »═════╗";

// A collection and sound directory under root (root/timbrex, root/wavehome), made by the demo
// generator.
void MakeDemoCollection(const std::string& root);

// What one cell of the emulator's screen shows.
struct ScreenCell {
  std::string text;  // UTF-8, a blank for an empty cell
  // Colours: the palette index (0-15), kDefault for the terminal's own, or kRgb | 0xRRGGBB.
  static constexpr int kDefault = -1;
  static constexpr int kRgb = 1 << 24;
  int foreground = kDefault;
  int background = kDefault;
  bool bold = false;
  bool reverse = false;
};

struct PtySession {
  // Starts the program with the given arguments on a terminal of columns x rows. The
  // environment holds TERM=xterm-256color, LANG=C.UTF-8 and PATH, then `env` (an empty value
  // removes a variable). Without `alternateScreen` the emulator has none, as GNU screen with its
  // altscreen off: the program's screen is drawn over the normal one.
  PtySession(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
             int columns = 80, int rows = 30, const char* binary = nullptr,
             bool alternateScreen = true);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  void Send(const std::string& bytes);
  // Reads what the program wrote within timeoutMs into the emulator (and hands the emulator's
  // answers back). Returns false when nothing came.
  bool Pump(int timeoutMs);
  // Pumps until `done` holds or timeoutMs passes; returns whether it held.
  bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000);
  // Pumps until nothing arrives for quietMs (at most timeoutMs in all).
  void WaitQuiet(int quietMs = 60, int timeoutMs = 3000);
  // Waits for the program to end; true when it did within timeoutMs.
  bool WaitExit(int timeoutMs = 20000);
  void Resize(int columns, int rows);

  // The screen, rows and columns from 1.
  ScreenCell Cell(int column, int row) const;
  std::string Row(int row, int firstColumn = 1, int lastColumn = 0) const;
  // The whole screen, one line per row, trailing blanks dropped.
  std::string Screen() const;
  bool ScreenContains(const std::string& text) const;
  int CursorColumn() const;
  int CursorRow() const;

  // The modes of the terminal's line discipline, read through a descriptor of our own.
  termios TerminalModes() const;

  pid_t pid = -1;
  int master = -1;
  int slave = -1;
  int columns;
  int rows;
  bool withAlternateScreen;
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  std::string output;  // every byte the program wrote
  bool alternateScreen = false;
  int mouseMode = 0;  // VTERM_PROP_MOUSE_*
  bool exited = false;
  int status = 0;
  // Called after output was read and before the emulator's answers to it go back: a test can
  // send what a real terminal would have sent in the meantime.
  std::function<void()> beforeAnswers;

 private:
  void CheckExit();
};

// Waits for `done`, then for the rest of the frame that made it true.
bool Settled(PtySession& s, const std::function<bool()>& done);

// TIMBREX and WAVEHOME for the demo collection that MakeDemoCollection made under root, then
// `extra` (an empty value removes a variable).
std::map<std::string, std::string> DemoEnvironment(const std::string& root,
                                                   const std::map<std::string, std::string>& extra);
