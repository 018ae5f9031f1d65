// The PC text console as the rest of the program sees it: a model of text video memory, the
// cursor and the current attribute, the BIOS keyboard, and a pause. Everything above the
// platform layer draws and reads keys only through these procedures; a backend (terminal,
// stream or headless) shows the model and feeds the keys.
#pragma once

#include <cstdint>
#include <string_view>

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

void SetTextMode(uint16_t mode);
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
// The break check: on a terminal Ctrl+C is a key (3) and never ends the program.
void SetBreakCheck(bool on);

bool KeyWaiting();
// A key without a character gives 0; the next call gives its scan code.
uint8_t ReadKeyCode();
void WaitMilliseconds(int milliseconds);

// Hands what the model holds to the screen now (the terminal renders, the stream emits its
// pending line). Called by the console itself before waits; long work may call it too.
void ConsoleFlush();

// Whether the backend writes lines (the stream console) rather than showing a screen.
bool ConsoleWritesLines();

// Sounds the bell (the console counts it; backends beep).
void ConsoleBell();
