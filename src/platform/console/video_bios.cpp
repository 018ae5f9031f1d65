#include "platform/console/video_bios.h"

#include "platform/console/console.h"

namespace {

// The answers given, and the BIOS data area values that tests put in place of the model's own
// (-1: the model's).
struct VideoBiosState {
  VideoBiosAnswers answers;
  int columnsOverride = -1;
  int rowsMinusOneOverride = -1;
  int videoModeOverride = -1;
};
VideoBiosState bios;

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
    if (bios.answers.displayCombination) {
      regs.ax = Word(High(regs.ax), 0x1A);
      regs.bx = Word(0, bios.answers.displayCode);
    }
  } else if (High(regs.ax) == 0x12 && Low(regs.bx) == 0x10) {
    // Without an EGA the request is unknown and BX comes back as it went in.
    if (bios.answers.egaInformation) regs.bx = Word(bios.answers.egaMonochrome, 3);
  } else if (regs.ax == 0x1130) {
    regs.cx = bios.answers.characterHeight;
    regs.dx = Word(High(regs.dx), static_cast<uint8_t>(ConsoleRows() - 1));
  } else if (High(regs.ax) == 0x0F) {
    regs.ax = Word(bios.answers.columns, bios.answers.videoMode);
    regs.bx = Word(0, Low(regs.bx));
  }
}

uint16_t BiosEquipmentList() {
  return bios.answers.equipment;
}

void SetVideoBiosAnswers(const VideoBiosAnswers& newAnswers) {
  bios.answers = newAnswers;
}
const VideoBiosAnswers& CurrentVideoBiosAnswers() {
  return bios.answers;
}

void ResetVideoBiosState() {
  bios = VideoBiosState{};
}

VideoBiosAnswers VideoBiosAnswersForTerminal(int rows) {
  VideoBiosAnswers a;  // a VGA with a colour display in 80-column colour text
  a.characterHeight = rows >= 50 ? 8 : rows >= 28 ? 14 : 16;
  return a;
}

void SetTextMode(uint16_t mode) {
  ConsoleSetMode(mode, (mode & 0x100) ? RowsWithSmallFont() : 25);
}

int RowsWithSmallFont() {
  if (bios.answers.displayCombination) {
    switch (bios.answers.displayCode) {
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
  return bios.answers.egaInformation ? 43 : 25;
}

uint16_t BiosColumnsWord() {
  return bios.columnsOverride >= 0 ? static_cast<uint16_t>(bios.columnsOverride)
                                   : static_cast<uint16_t>(ConsoleColumns());
}

uint8_t BiosRowsMinusOne() {
  return bios.rowsMinusOneOverride >= 0 ? static_cast<uint8_t>(bios.rowsMinusOneOverride)
                                        : static_cast<uint8_t>(ConsoleRows() - 1);
}

uint8_t BiosVideoMode() {
  return bios.videoModeOverride >= 0 ? static_cast<uint8_t>(bios.videoModeOverride)
                                     : static_cast<uint8_t>(CurrentMode() & 0xFF);
}

void OverrideBiosDataArea(int columns, int rowsMinusOne, int videoMode) {
  bios.columnsOverride = columns;
  bios.rowsMinusOneOverride = rowsMinusOne;
  bios.videoModeOverride = videoMode;
}
