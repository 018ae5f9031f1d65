// The terminal modes the program changes (raw input, the alternate screen, pointer reports) and
// giving them back at every end: the normal one, an exit, a signal from outside, a crash,
// std::terminate, and around a stop from the shell. The procedures that a signal handler uses
// are async-signal-safe; the rest run in the program's own flow.
#pragma once

#include <termios.h>

#include <cstdint>

// Takes charge of the terminal on inputFd/outputFd, whose modes at start are `original`: makes
// the self-pipe and installs the signal handlers, the terminate handler and an atexit step.
// `clearAfterOwnScreen` is for terminals without an alternate screen (the Linux console): the
// program's screen is cleared away when it ends instead of being left standing.
// Returns false when the self-pipe cannot be made (nothing is installed then).
bool TerminalGuardStart(int inputFd, int outputFd, const termios& original,
                        bool clearAfterOwnScreen = false);
// Removes the handlers again, after the terminal has been given back.
void TerminalGuardStop();

// Mode changes, each recorded before it is made so that a signal in between gives back too much
// rather than too little.
bool TerminalEnterRaw();
void TerminalEnterAlternateScreen();
// Whether the terminal's signal keys (Ctrl+C, Ctrl+Z, Ctrl+\ as the user set them) act in raw
// mode. Off at start: they are keys then.
void TerminalSignalKeys(bool on);
// The key the user's terminal stops a program with (Ctrl+Z as a rule), 0 when there is none.
uint8_t TerminalSuspendKey();
// Stops the program as that key would have done with the signal keys on: the terminal is given
// back, and taken again (the screen drawn anew) when the program goes on.
void TerminalStopNow();
void TerminalPointerReports(bool on);
// Pointer reports off (reports still in flight are read and dropped), then the normal screen.
void TerminalLeaveAlternateScreen();

// The read end of the self-pipe: readable when a resize or a continue after a stop wants the
// program's attention.
int TerminalWakeFd();
// Empties the self-pipe.
void TerminalDrainWake();
// True once after each resize.
bool TerminalTakeResize();
// True once after the terminal came back from a stop (the screen must be drawn anew).
bool TerminalTakeRedraw();
// After a stop, the modes come back when the program is in the foreground again; called when the
// program polls, in case that happened without a continue signal.
void TerminalResumeIfDue();
// Whether the modes are the program's now (false while stopped or in the background).
bool TerminalIsOurs();

// Writes all of `size` bytes (async-signal-safe). Returns false when the terminal is gone.
bool TerminalWrite(int fd, const char* data, long size);
