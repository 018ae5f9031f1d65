// --history: the runs that the history holds, newest first, each with what it changed and what
// its kept versions take.
#pragma once

#include <cstdint>
#include <string>

int HistoryForm(bool json);
// "3 runs can be undone, 12 KiB kept": the line --status adds when a history exists; "" when none
// does.
std::string HistoryStatusLine();
// A size for a person: "512 bytes", "12 KiB", "3.4 MiB".
std::string SizeText(uint64_t bytes);
