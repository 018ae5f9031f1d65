// The PC text console as the rest of the program sees it: a model of text video memory, the
// cursor and the current attribute, the BIOS keyboard, and a pause. Everything above the
// platform layer draws and reads keys only through these procedures; a backend (terminal,
// stream or headless) shows the model and feeds the keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

class ConsoleBackend;

// Text video memory: cell (c, r), both from 1, is the two bytes at ((r - 1) * columns + (c - 1)) *
// 2, character then attribute. 64 KiB, as on the PC: the screen copy reads twice the visible page
// and a geometry of 255 x 255 still fits.
constexpr int kVideoMemoryBytes = 65536;
uint8_t* VideoMemory();

// Geometry of the current text mode.
int ConsoleColumns();
int ConsoleRows();

uint8_t CurrentAttribute();
void SetCurrentAttribute(uint8_t attribute);
uint8_t StartupAttribute();
// Low byte: the video mode (0-3 colour text, 7 monochrome); plus 256 when more than 25 rows.
uint16_t CurrentMode();

void ClearScreen();
void MoveCursor(int column, int row);
int CursorColumn();
int CursorRow();
void SetForeground(int colour);
void SetBackground(int colour);
// Right alignment: width minus length blanks go first when width exceeds the item's length.
void ConsoleWrite(std::string_view text, int width = 0);
void ConsoleWrite(char character, int width = 0);
void ConsoleWriteNumber(long number, int width = 0);
void ConsoleNewLine();
// The break check. Off, Ctrl+C is a key (3) on a terminal and never ends the program; on, the
// terminal's signal keys work (Ctrl+C ends the run between two patches, process.h).
void SetBreakCheck(bool on);

bool KeyWaiting();
// A key without a character gives 0; the next call gives its scan code.
uint8_t ReadKeyCode();
// Puts a key back at the front of the keyboard buffer, the next to be read: a loop that reads a
// key meant for the loop it returns to hands it on so (a PC key with a character only; an extended
// key would need its 0 put back after it).
void UnreadKey(uint8_t code);
void WaitMilliseconds(int milliseconds);

// Hands what the model holds to the screen now (the terminal renders, the stream emits its
// pending line). Called by the console itself before waits; long work may call it too.
void ConsoleFlush();

// Forgets what the screen shows, so that the next frame draws every cell anew: another program
// may have written over it (a background job, a message to every terminal).
void ConsoleRepaint();

// What the user looks at: columns [firstColumn, lastColumn] of `row`, the highlighted row just
// painted, from its key to its end. A terminal narrower than the screen keeps it in view rather
// than the cursor, which the painting leaves after the row's end, where the view would cut the key
// off at the left. It holds while the cursor stays where it was when the focus was set: once the
// cursor moves on (a window drawn over the menu), the cursor is what the user looks at again.
void ConsoleSetFocus(int row, int firstColumn, int lastColumn);
struct ConsoleFocus {
  int row = 0;
  int firstColumn = 0;
  int lastColumn = 0;
};
// The focus, when one holds.
bool ConsoleFocusNow(ConsoleFocus& focus);

// Whether the backend writes lines (the stream console) rather than showing a screen.
bool ConsoleWritesLines();

// Sounds the bell (the console counts it; backends beep).
void ConsoleBell();

// ---- for start-up and the backends ----

// Hands the model to `backend` (not null) and resets it to a blank screen of `rows` rows in the
// 80-column colour mode, with an empty keyboard buffer. A backend handed in before is shut down.
// The video BIOS answers and the pointer driver that describe the screen are started beside it
// (StartPcConsole).
void ConsoleStart(std::unique_ptr<ConsoleBackend> backend, int rows = 25);
// The model back to its initial state, with no backend to show it (the one it had is shut down).
void ResetConsoleState();
ConsoleBackend& CurrentConsoleBackend();
// Shuts the backend down (flushes it first). Safe to call more than once.
void ConsoleStop();

// A mode switch (SetTextMode, video_bios.h): the text mode of the low byte (0-3, 7; anything
// else is the 80-column colour mode) with `rows` rows, all of video memory blank in the
// attribute of the start, the cursor at the top left.
void ConsoleSetMode(uint16_t mode, int rows);

// Keys decoded by a backend go into the console's keyboard buffer (PC key codes: a character,
// or 0 followed by a scan code).
void ConsoleQueueKey(uint8_t code);
size_t ConsoleQueuedKeys();
// The pointer driver took a report in; like a key queued, it ends the console's idle wait.
void ConsoleNoteInputTaken();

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
