// The program's entry: start-up, environment, command line and end.
#pragma once

// Runs the whole program with the console already started; returns the exit code.
int RunProgram(int argc, const char* const* argv);
// main(): starts the platform on the real terminal or stream and runs the program.
int ProgramMain(int argc, const char* const* argv);
// Whether TIMBREX (set, not empty) names a directory; when it does not, standard error says what
// it names instead.
bool CollectionDirectoryFound();
// Standard error says so when WAVEHOME is not set, and where the patches are then looked for.
void NoteUnsetSoundDir();
