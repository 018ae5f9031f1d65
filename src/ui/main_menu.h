// The main menu screen, and the row painters that the main menu and the submenu share.
#pragma once

#include <cstdint>

void DrawMainMenu();
// The row painters repaint the row uiState.currentRow of the main menu or of the open submenu.
enum class RowKind { kMainMenu, kSubmenu };
void PaintItem(RowKind kind);
void PaintHighlight(RowKind kind);
