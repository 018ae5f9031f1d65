// The status report as one JSON document, always UTF-8: each text of the menus as the cells the
// screen shows, each cell as its Unicode glyph.
#pragma once

#include <string>

#include "core/status.h"

std::string StatusJson(const StatusReport& report);
