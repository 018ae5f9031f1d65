// The seam between the console model and what shows it. The model calls these hooks; a backend
// overrides what it needs. Every hook of this base class does nothing: as it stands it is the
// backend of a model that no one sees (the one the model holds until start-up hands in its own),
// and a backend that shows nothing (the headless one) is almost empty.
#pragma once

#include <cstddef>
#include <cstdint>

class ConsoleBackend {
 public:
  virtual ~ConsoleBackend();
  virtual const char* Name() const { return "none"; }

  // A character was stored at (column, row) by text output (not by a bulk change of memory).
  virtual void CharacterWritten(int column, int row, uint8_t character) {}
  // A backend that takes the characters of one text output on one row at once says so; the
  // console then stores the run and calls CharactersWritten in place of a CharacterWritten per
  // character (which a backend that looks at the video memory as each character comes needs).
  // The run starts at (column, row), goes left to right and stops before the last column.
  virtual bool TakesRuns() const { return false; }
  virtual void CharactersWritten(int column, int row, const uint8_t* characters, size_t count) {}
  // The cursor was moved by MoveCursor, a line feed or a wrap.
  virtual void CursorMoved() {}
  // A line feed was written (called before the CursorMoved of the same line feed): a line ends
  // here even when nothing was written on it.
  virtual void LineFed() {}
  // A mode switch, a clear or a scroll changed many cells at once.
  virtual void ScreenReset() {}
  // Show the model now (before waits for input, before pauses, before work that may take long,
  // at the end).
  virtual void Flush() {}
  // What the screen shows is not known any more: the next frame draws every cell.
  virtual void Repaint() {}
  // The break check was set (SetBreakCheck): whether the terminal's signal keys act.
  virtual void BreakCheckSet(bool on) {}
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
  virtual void Sleep(int milliseconds) {}
  // Monotonic milliseconds.
  virtual long NowMilliseconds() { return 0; }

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
