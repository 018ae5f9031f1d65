// The shell completion's questions: `tlmenu --complete options|forms|menus|choices KEY` prints
// one "key<TAB>label" line per answer, read from the collection the way the menus read it.
#pragma once

// True when the command line asks a completion question; it is answered before start-up.
bool IsCompletionRequest(int argc, const char* const* argv);
// Prints the answer and returns the exit code, 0 whatever happened: it never writes a file,
// never waits, and prints nothing when TIMBREX is missing or an Inifile cannot be read.
int PrintCompletions(int argc, const char* const* argv);
