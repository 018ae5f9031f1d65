// The patch-set operations that a user picks, each in its progress window.
#pragma once

#include <cstdint>

void ShowProcessingBox();
void ApplyInifile(char key, int16_t choice);
void InstallAllPatches();
void RestoreAllPatches();
void PrepareForGames();
void PrepareForOrbita();
