// --history: the runs that the history holds, newest first, each with what it changed and what
// its kept versions take.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/history.h"

int HistoryForm(bool json);
// The recorded runs of the backup directory, newest first.
std::vector<RunRecord> NewestFirst();
// A run as --history lists it, after its number: "2026-12-20 21:40:11  S: 2 patches, 12 KiB kept".
std::string RunLabel(const RunRecord& record);
// "3 runs can be undone, 12 KiB kept": the line --status adds when a history exists; "" when none
// does.
std::string HistoryStatusLine();
// A size for a person: "512 bytes", "12 KiB", "3.4 MiB".
std::string SizeText(uint64_t bytes);
