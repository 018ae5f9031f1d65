// The two directories as the environment gives them, checked the same way by a run and by the
// forms that only look.
#pragma once

// Whether TIMBREX (set, not empty) names a directory; when it does not, standard error says what
// it names instead.
bool CollectionDirectoryFound();
// Standard error says so when WAVEHOME is not set or empty, and where the patches are then looked
// for.
void NoteUnsetSoundDir();
