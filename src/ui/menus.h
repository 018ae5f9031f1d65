// The main menu screen, the submenu and the interaction loop.
#pragma once

#include <cstdint>

void DrawMainMenu();
// The row painters repaint the row uiState.currentRow of the main menu or of the open submenu.
enum class RowKind { kMainMenu, kSubmenu };
void PaintItem(RowKind kind);
void PaintHighlight(RowKind kind);
void RunSubmenu(int16_t menu);
void InteractionLoop();
