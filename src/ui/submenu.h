// The submenu of one Inifile's choices, drawn over the main menu.
#pragma once

#include <cstdint>

void RunSubmenu(int16_t menu);
