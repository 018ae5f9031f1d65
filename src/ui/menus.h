// The main menu screen, the submenu and the interaction loop.
#pragma once

#include <cstdint>

void DrawMainMenu();
void PaintItem(int16_t kind);  // 1 main-menu row, 2 submenu row
void PaintHighlight(int16_t kind);
void RunSubmenu(int16_t menu);
void InteractionLoop();
