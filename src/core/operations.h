// The patch-set operations that a user picks, each told to the progress view (core/progress.h) as
// it goes.
#pragma once

#include <cstdint>

// Gives the number of steps its plan had (a missing Inifile is one): 0 when no line of the Inifile
// has the choice's field.
int ApplyInifile(char key, int16_t choice);
struct FixedEntry;
// Each operation of the entry in turn, each in its own window.
void RunFixedEntry(const FixedEntry& entry);
// The recorded runs from `run` on undone, newest first (core/history.h); gives the steps planned.
int UndoRuns(int run);
void InstallAllPatches();
void RestoreAllPatches();
void PrepareForGames();
void PrepareForOrbita();
