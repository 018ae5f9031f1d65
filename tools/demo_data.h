// Made-up data for trying tlmenu by hand and for timing it.
//
// Nothing here comes from a real sound card: the patch files are
// deterministic pseudo-random bytes behind a small fake header, the menus
// are invented. This is tooling, so it talks to the file system directly
// instead of going through the platform layer.
#pragma once

#include <string>

// Lays out a collection in root/timbrex (with the menu files in
// root/timbrex/tonedex) and a sound directory in root/wavehome (patches
// in wavehome/midi, no backup directory yet). Files and directories that
// already exist are left exactly as they are, so a demo the user has been
// playing with survives a second run. Returns false and fills *error
// (when given) on the first failure.
bool MakeDemoData(const std::string& root, std::string* error);

// Writes a timing set: root/coll holds PATCH0001.pat .. PATCHnnnn.pat and
// 16 collection-only files, root/midi holds the same names (lower case
// when lowerInstalled) with other contents and older times, plus 16
// installed-only files, and an empty root/midi/backup; root/coll/tonedex
// holds 25 menus over the patches and the Inifiles of P and Q. Sizes are
// log-uniform between 2 KB and 200 KB from a fixed seed, so every run
// times the same bytes. Refuses to write into a non-empty root/coll or
// root/midi, so a stale set of another size is never mixed in.
bool MakeBenchSet(const std::string& root, int patches, bool lowerInstalled, std::string* error);
