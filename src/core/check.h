// The check of every Inifile of the collection: what would not do what its author meant (errors)
// and what is legal but worth a look (warnings), each at its file and line. Only reads.
#pragma once

#include <string>
#include <vector>

struct Finding {
  std::string file;  // relative to the collection: "tonedex/0pats.ini"
  int line = 0;      // from 1; 0 for the file as a whole
  bool error = false;
  std::string text;
};

struct CheckReport {
  std::vector<Finding> findings;  // in key order (0 to O, then P and Q), then line order
  int inifiles = 0;               // the Inifiles read
  int errors = 0;
  int warnings = 0;
};

// Reads the Inifiles of keys 0 to O, P and Q.
CheckReport CheckInifiles();
// "tonedex/0pats.ini:5: error: ..." ("tonedex/0pats.ini: error: ..." for the whole file).
std::string FindingLine(const Finding& finding);
// "2 errors, 3 warnings in 4 Inifiles".
std::string SummaryLine(const CheckReport& report);
