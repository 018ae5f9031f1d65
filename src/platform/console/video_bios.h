// Answers of the video BIOS and the BIOS equipment list. There is no video BIOS here: the platform
// answers as the terminal it runs on would be described (a VGA with a colour display whose
// character height follows the terminal's height at start), and tests feed other adapters.
#pragma once

#include <cstdint>

struct VideoRegisters {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
};

struct VideoBiosAnswers {
  bool displayCombination = true;  // function 1Ah is supported
  uint8_t displayCode = 0x08;      // active display: 08h VGA with analog colour display
  bool egaInformation = true;      // function 12h, BL = 10h answers
  uint8_t egaMonochrome = 0;       // BH of the answer: 0 colour, 1 monochrome
  uint8_t characterHeight = 16;    // CL of function 1130h
  uint8_t columns = 80;            // AH of function 0Fh
  uint8_t videoMode = 3;           // AL of function 0Fh
  uint16_t equipment = 0x0020;  // interrupt 11h: bits 4-5 the initial video mode (2: 80x25 colour)
};

// Interrupt 10h and interrupt 11h as the detection code calls them.
void VideoBiosRequest(VideoRegisters& regs);
uint16_t BiosEquipmentList();

void SetVideoBiosAnswers(const VideoBiosAnswers& answers);
// The answers back to those of a terminal of 25 lines, and no value of the data area overridden.
void ResetVideoBiosState();
const VideoBiosAnswers& CurrentVideoBiosAnswers();
// The answers for a terminal of `rows` lines: 50 or more give the 8-line font, 28 to 49 the
// 14-line font, fewer the 16-line font.
VideoBiosAnswers VideoBiosAnswersForTerminal(int rows);
// The rows that the 8x8 font gives in text mode on this adapter: 50 on VGA, 43 on EGA, else 25.
int RowsWithSmallFont();
// The mode set of interrupt 10h: the text mode of the low byte; bit 8 loads the 8x8 font as
// well, for the rows of RowsWithSmallFont, else 25 rows.
void SetTextMode(uint16_t mode);

// The BIOS data area as the screen copy reads it: the columns word at 0040:004Ah, the byte of rows
// minus one at 0040:0084h and the video mode byte at 0000:0449h, kept by the console model.
// Tests may replace them (a negative value gives the console's own answer back).
uint16_t BiosColumnsWord();
uint8_t BiosRowsMinusOne();
uint8_t BiosVideoMode();
void OverrideBiosDataArea(int columns, int rowsMinusOne, int videoMode);
