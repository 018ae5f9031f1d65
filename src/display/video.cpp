#include "display/video.h"

#include "platform/console/video_bios.h"

namespace {

// Held from start-up for the rest of the run; the mouse module sizes the pointer's range from
// them. They stay 0 until VideoStartup has run.
struct VideoState {
  uint8_t screenCols = 0;
  uint8_t screenRows = 0;
};
VideoState state;

constexpr int kNone = 0;

// Rows by adapter type (none found, MDA, CGA, EGA mono, EGA colour, VGA mono, VGA colour,
// MCGA mono, MCGA colour) and font code (8, 14, 16 or other scan lines). A cell of kNone is a
// combination the adapter has no text layout for.
constexpr int kRowsTable[kAdapterTypes][kFontCodes] = {{25, 25, 25},         // none found
                                                       {kNone, 25, kNone},   // MDA
                                                       {25, kNone, kNone},   // CGA
                                                       {43, 25, kNone},      // EGA, monochrome
                                                       {43, 25, kNone},      // EGA, colour
                                                       {50, 28, 25},         // VGA, monochrome
                                                       {50, 28, 25},         // VGA, colour
                                                       {kNone, kNone, 25},   // MCGA, monochrome
                                                       {kNone, kNone, 25}};  // MCGA, colour

// A cell without a row count still has to give the screen a height: the mouse limits are
// 8 pixels per row and a height of 0 would wrap the lower limit round to 65535. The adapters
// that land there (in practice an EGA with a loaded font of neither 8 nor 14 lines) still show
// their BIOS text modes at 25 rows, the one layout every adapter has, so that is what we take.
constexpr uint8_t kRowsWithoutTableEntry = 25;

}  // namespace

AdapterType DetectAdapter() {
  VideoRegisters regs;
  regs.ax = 0x1A00;
  VideoBiosRequest(regs);
  if ((regs.ax & 0xFF) == 0x1A) {
    switch (regs.bx & 0xFF) {
      case 0x00:
        return kNoAdapter;
      case 0x01:
        return kMda;
      case 0x02:
        return kCga;
      case 0x04:
        return kEgaColour;
      case 0x05:
        return kEgaMono;
      case 0x07:
        return kVgaMono;
      case 0x08:
        return kVgaColour;
      case 0x0A:
      case 0x0C:
        return kMcgaColour;
      case 0x0B:
        return kMcgaMono;
      default:
        // Codes of adapters we cannot tell apart (PGA, reserved, FFh for "unknown") are
        // treated as the plainest colour adapter, whose text layout is always 80 x 25.
        return kCga;
    }
  }

  // BIOSes older than the display combination request: an EGA answers its information request
  // by changing BX; anything else leaves BX as we set it.
  regs = VideoRegisters{};
  regs.ax = 0x1200;
  regs.bx = 0x0010;
  VideoBiosRequest(regs);
  if (regs.bx != 0x0010) return (regs.bx >> 8) == 0 ? kEgaColour : kEgaMono;

  // Neither request: only the equipment list's initial video mode tells colour from mono.
  switch ((BiosEquipmentList() >> 4) & 0x03) {
    case 1:
    case 2:
      return kCga;
    case 3:
      return kMda;
    default:
      return kNoAdapter;
  }
}

FontCode DetectFontCode() {
  switch (DetectAdapter()) {
    case kMda:
      return kFont14Lines;  // the 9 x 14 cell is the only one it has
    case kCga:
      return kFont8Lines;  // the 8 x 8 cell is the only one it has
    case kEgaMono:
    case kEgaColour:
    case kVgaMono:
    case kVgaColour: {
      VideoRegisters regs;
      regs.ax = 0x1130;
      regs.bx = 0x0000;
      VideoBiosRequest(regs);
      switch (regs.cx & 0xFF) {
        case 8:
          return kFont8Lines;
        case 14:
          return kFont14Lines;
        default:
          return kFontOther;
      }
    }
    default:
      // MCGA has the 16-line cell only; with no adapter found no request is made, since every
      // font code gives 25 rows there.
      return kFontOther;
  }
}

int RowsTable(int adapterType, int fontCode) {
  if (adapterType < 0 || adapterType >= kAdapterTypes || fontCode < 0 || fontCode >= kFontCodes)
    return kNone;
  return kRowsTable[adapterType][fontCode];
}

void DetectScreenSize(uint8_t& columns, uint8_t& rows) {
  VideoRegisters regs;
  regs.ax = 0x0F00;
  VideoBiosRequest(regs);
  columns = static_cast<uint8_t>(regs.ax >> 8);
  const int adapter = DetectAdapter();
  const int tableRows = RowsTable(adapter, DetectFontCode());
  rows = tableRows == kNone ? kRowsWithoutTableEntry : static_cast<uint8_t>(tableRows);
}

void VideoStartup() {
  DetectScreenSize(state.screenCols, state.screenRows);
}

uint8_t ScreenCols() {
  return state.screenCols;
}
uint8_t ScreenRows() {
  return state.screenRows;
}

void SetScreenSize(uint8_t columns, uint8_t rows) {
  state.screenCols = columns;
  state.screenRows = rows;
}

void ResetVideoState() {
  state = {};
}
