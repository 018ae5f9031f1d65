// The exit statuses of every form of the program, in one table, and the rule that picks one.
//
// | status           | when                                                                   |
// | 0                | the run ended normally (a missing Inifile keeps 0)                     |
// | 1                | TIMBREX missing or empty, or the collection directory missing or not a |
// |                  | directory                                                              |
// | 2-5, 100-106,    | a run-time error stop: its DOS number                                  |
// | 150-162, 200-216 |                                                                        |
// | 64               | usage: an unknown option or bad arguments                              |
// | 65               | problems found: a command-line run passed over a patch for a reason    |
// |                  | other than a missing file, or a check found an error                  |
// | 130, 143         | ended by SIGINT or SIGTERM: the signal is raised again after the       |
// |                  | clean-up, so a shell shows 128 + its number                            |
//
// A run-time error stop ends the run at once, so its number wins; otherwise a signal; otherwise
// the passed-over patches.
#pragma once

#include <string>
#include <string_view>

constexpr int kExitNormal = 0;
constexpr int kExitNoCollection = 1;
constexpr int kExitUsage = 64;
constexpr int kExitProblemsFound = 65;
constexpr int kExitSignalBase = 128;  // + the signal's number

// A patch passed over for a reason other than a missing file (an unsafe name, a backup name in
// use, an unusable backup directory, a path too long): the run counts it, and standard error gets
// "tlmenu: PLACE: WHY, passed over", whole; PLACE is the Inifile line that named the patch
// ("tonedex/0pats.ini:5"), left out when empty.
void NotePassedOver(std::string_view place, std::string_view why);
int PassedOverInRun();
void ResetExitStatusState();  // the start of a run

// The status a run ends with. `stopCode` is the code that ended it (Terminate's or a run-time
// error stop's): anything but 0 stands. Otherwise `endingSignal` (0: none) gives 128 + its number,
// for the caller to raise again; otherwise a command-line run that passed patches over gives 65.
int RunExitStatus(int stopCode, int endingSignal, bool commandLine);
