// Video adapter detection: the text screen's columns and rows at start.
#pragma once

#include <cstdint>

int DetectAdapter();   // AdapterType 0 to 8
int DetectFontCode();  // 0: 8 lines, 1: 14 lines, 2: 16 or any other height
void DetectScreenSize(uint8_t& columns, uint8_t& rows);
// Rows by adapter type and font code; 0 marks a cell without a row count.
int RowsTable(int adapterType, int fontCode);
void VideoStartup();
uint8_t ScreenCols();
uint8_t ScreenRows();
void SetScreenSize(uint8_t columns, uint8_t rows);  // tests
