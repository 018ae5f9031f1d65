#include "platform/console/video_bios.h"

#include "platform/console/console.h"

namespace {

VideoBiosAnswers answers;
int columnsOverride = -1;
int rowsMinusOneOverride = -1;
int videoModeOverride = -1;

uint8_t Low(uint16_t word) {
  return word & 0xFF;
}
uint8_t High(uint16_t word) {
  return word >> 8;
}
uint16_t Word(uint8_t high, uint8_t low) {
  return static_cast<uint16_t>(high << 8 | low);
}

}  // namespace

void VideoBiosRequest(VideoRegisters& regs) {
  if (regs.ax == 0x1A00) {
    // Without the display combination request the BIOS leaves AL as it was.
    if (answers.displayCombination) {
      regs.ax = Word(High(regs.ax), 0x1A);
      regs.bx = Word(0, answers.displayCode);
    }
  } else if (High(regs.ax) == 0x12 && Low(regs.bx) == 0x10) {
    // Without an EGA the request is unknown and BX comes back as it went in.
    if (answers.egaInformation) regs.bx = Word(answers.egaMonochrome, 3);
  } else if (regs.ax == 0x1130) {
    regs.cx = answers.characterHeight;
    regs.dx = Word(High(regs.dx), static_cast<uint8_t>(ConsoleRows() - 1));
  } else if (High(regs.ax) == 0x0F) {
    regs.ax = Word(answers.columns, answers.videoMode);
    regs.bx = Word(0, Low(regs.bx));
  }
}

uint16_t BiosEquipmentList() {
  return answers.equipment;
}

void SetVideoBiosAnswers(const VideoBiosAnswers& newAnswers) {
  answers = newAnswers;
}
const VideoBiosAnswers& CurrentVideoBiosAnswers() {
  return answers;
}

VideoBiosAnswers VideoBiosAnswersForTerminal(int rows) {
  VideoBiosAnswers a;
  a.displayCombination = true;
  a.displayCode = 0x08;
  a.egaInformation = true;
  a.egaMonochrome = 0;
  a.characterHeight = rows >= 50 ? 8 : rows >= 28 ? 14 : 16;
  a.columns = 80;
  a.videoMode = 3;
  a.equipment = 0x0020;
  return a;
}

int RowsWithSmallFont() {
  if (answers.displayCombination) {
    switch (answers.displayCode) {
      case 0x07:
      case 0x08:
        return 50;
      case 0x04:
      case 0x05:
        return 43;
      default:
        return 25;
    }
  }
  return answers.egaInformation ? 43 : 25;
}

uint16_t BiosColumnsWord() {
  return columnsOverride >= 0 ? static_cast<uint16_t>(columnsOverride)
                              : static_cast<uint16_t>(ConsoleColumns());
}

uint8_t BiosRowsMinusOne() {
  return rowsMinusOneOverride >= 0 ? static_cast<uint8_t>(rowsMinusOneOverride)
                                   : static_cast<uint8_t>(ConsoleRows() - 1);
}

uint8_t BiosVideoMode() {
  return videoModeOverride >= 0 ? static_cast<uint8_t>(videoModeOverride)
                                : static_cast<uint8_t>(CurrentMode() & 0xFF);
}

void OverrideBiosDataArea(int columns, int rowsMinusOne, int videoMode) {
  columnsOverride = columns;
  rowsMinusOneOverride = rowsMinusOne;
  videoModeOverride = videoMode;
}
