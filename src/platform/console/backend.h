// The seam between the console model and what shows it. The model calls these hooks; a backend
// overrides what it needs. Every hook does nothing by default, so a backend that shows nothing
// (the headless one) is almost empty.
#pragma once

#include <cstdint>
#include <string>

class ConsoleBackend {
 public:
  virtual ~ConsoleBackend() = default;
  virtual const char* Name() const = 0;

  // A character was stored at (column, row) by text output (not by a bulk change of memory).
  virtual void CharacterWritten(int column, int row, uint8_t character) {}
  // The cursor was moved by MoveCursor, a line feed or a wrap.
  virtual void CursorMoved() {}
  // A line feed was written (called before the CursorMoved of the same line feed): a line ends
  // here even when nothing was written on it.
  virtual void LineFed() {}
  // A mode switch, a clear or a scroll changed many cells at once.
  virtual void ScreenReset() {}
  // Show the model now (before waits for input, before pauses, at the end).
  virtual void Flush() {}
  virtual void Bell() {}

  // Reads what input has arrived, without waiting, and hands decoded keys to ConsoleQueueKey and
  // pointer reports to the pointer driver. Returns true when anything arrived.
  virtual bool PollInput() { return false; }
  // Waits until input arrives or timeoutMs passes (-1: no limit). Returns false at the end of the
  // input (no more will ever come).
  virtual bool WaitForInput(int timeoutMs) { return false; }
  // True when the input has ended for good (a closed pipe); keys then read as Esc.
  virtual bool InputEnded() const { return false; }
  // The pause of WaitMilliseconds.
  virtual void Sleep(int milliseconds);
  // Monotonic milliseconds.
  virtual long NowMilliseconds();

  // The user's screen is taken (the program's own screen starts) and given back.
  virtual void UserScreenSaved() {}
  virtual void UserScreenRestored() {}
  // The rows of text the model should have at start (the terminal's height decides the font).
  virtual int PreferredRows() const { return 25; }
  // Whether what the console shows comes out as lines that stay where they are (nothing is ever
  // drawn over them), rather than as a screen.
  virtual bool WritesLines() const { return false; }
  // Whether a pointing device reports here.
  virtual bool HasPointer() const { return false; }

  // Gives the terminal back as it was (idempotent; may run from an exit step or a signal).
  virtual void Shutdown() {}
};

// Installs the backend that shows the model (the console takes ownership). Passing nullptr
// installs the headless backend. Resets the model to a blank screen of the given rows, the video
// BIOS answers to those of a terminal of that height (VideoBiosAnswersForTerminal) and the
// pointer driver (a device when the backend has one). A backend installed before is shut down.
void ConsoleStart(ConsoleBackend* backend, int rows = 25);
ConsoleBackend& CurrentConsoleBackend();
// Shuts the backend down (flushes it first). Safe to call more than once.
void ConsoleStop();

// Keys decoded by a backend go into the console's keyboard buffer (PC key codes: a character,
// or 0 followed by a scan code).
void ConsoleQueueKey(uint8_t code);
size_t ConsoleQueuedKeys();

// The polling step shared by KeyWaiting and the pointer reads: reads what input has arrived,
// and once kIdlePollsBeforeWait polls in a row have found nothing, waits on the input for up to
// kIdleWaitMs first, so that a loop that polls without pause does not burn a core. Returns true
// when anything arrived.
constexpr int kIdlePollsBeforeWait = 8;
constexpr int kIdleWaitMs = 250;
bool ConsolePollInput();
// Counts a poll that found something (which ends the idle run) or nothing.
void ConsoleNoteIdlePoll(bool gotSomething);

// Whether the break check is on (SetBreakCheck); a terminal backend may let the terminal's signal
// keys work only while it is.
bool BreakCheckOn();

// The exit step of the console: flushes and gives the terminal back. Registered first, so that it
// runs last.
void ConsoleExitStep();

// The terminal backend, or nullptr when this build has none.
ConsoleBackend* MakeTerminalBackend();

// Picks the backend for this run: the terminal when standard input and output are both
// terminals and TERM names a real terminal, otherwise the stream backend.
ConsoleBackend* MakeDefaultConsoleBackend();

// Brings the console up for a real run on the backend of MakeDefaultConsoleBackend, with a blank
// model of the rows that backend prefers.
void StartPlatformConsole();
