// What a dry run foresees a form's run would do: the steps, their counts and the run's status, for
// the lines and the JSON document alike.
#pragma once

#include <string>
#include <vector>

// One line of a dry run: a step of the plan, or what start-up would do before it.
struct ForeseenStep {
  // "makeBackupDirectory", "install", "restore", "skip", "refuse", "noInifile" or "stop".
  std::string kind;
  std::string patch;   // the installed patch's name, upper case ("" when the line names none)
  std::string source;  // the collection patch an install takes, as written ("" otherwise)
  std::string reason;  // "backup made first", "already installed", "is read-only", ...
  std::string place;   // the Inifile line that named the patch ("" when none did)
  int error = 0;       // a stop's run-time error
  std::string text;    // the line as the text form prints it
};

// The counts of the summary line: every step is in one of them, but a missing Inifile and a stop.
struct ForeseenCounts {
  int install = 0, restore = 0, passedOver = 0, alreadyInPlace = 0;
  int notInstalled = 0;
  int nothingToPut = 0;  // no collection patch of the name, no backup, a backup of another patch
};

struct ForeseenRun {
  std::vector<std::string> form;
  std::vector<ForeseenStep> steps;
  ForeseenCounts counts;
  bool planned = false;  // the form's plan was made (start-up did not stop, the form runs one)
  bool stopped = false;
  std::string nothing;  // why the form runs nothing or its choice changes nothing, as told
  int status = 0;       // the run's exit status
};

// "3 to install, 1 to restore, 2 passed over, 40 already in place".
std::string ForeseenSummaryLine(const ForeseenRun& run);
