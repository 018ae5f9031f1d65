// The answers of the looking forms as JSON documents, always UTF-8, through one encoder: each
// text of the menus as the cells the screen shows, each cell as its Unicode glyph, and each name
// as its bytes read as code page 437. Every document begins with "format": 1.
#pragma once

#include <string>
#include <vector>

#include "core/status.h"

struct CheckReport;
struct RunRecord;
struct ForeseenRun;

// The directories a report judged, as the system names them (POSIX).
struct JudgedDirectories {
  std::string installed, backup, collection;
};

std::string StatusJson(const StatusReport& report, const JudgedDirectories& directories);
std::string PlanJson(const ForeseenRun& run);
std::string CheckJson(const CheckReport& report);
// The runs newest first.
std::string HistoryJson(const std::vector<RunRecord>& records);
