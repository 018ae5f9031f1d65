// Video adapter detection: the text screen's columns and rows at start.
#pragma once

#include <cstdint>

enum AdapterType : int {
  kNoAdapter,
  kMda,
  kCga,
  kEgaMono,
  kEgaColour,
  kVgaMono,
  kVgaColour,
  kMcgaMono,
  kMcgaColour,
  kAdapterTypes
};
// The height of the character cell in scan lines.
enum FontCode : int { kFont8Lines, kFont14Lines, kFontOther, kFontCodes };

AdapterType DetectAdapter();
FontCode DetectFontCode();
void DetectScreenSize(uint8_t& columns, uint8_t& rows);
// Rows by adapter type and font code; 0 marks a cell without a row count.
int RowsTable(int adapterType, int fontCode);
void VideoStartup();
uint8_t ScreenCols();
uint8_t ScreenRows();
void SetScreenSize(uint8_t columns, uint8_t rows);  // tests
void ResetVideoState();                             // no screen detected
