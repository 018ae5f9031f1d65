#include "app/environment.h"

#include <cstring>
#include <string>

#include "core/places.h"
#include "platform/files/dos_paths.h"
#include "platform/files/safe_files.h"
#include "platform/process.h"

namespace {

// A value as it stands in the environment, with its control characters shown (a trailing newline
// is a common slip in a variable set by a script).
std::string Shown(const std::string& value) {
  std::string shown = "\"";
  for (char c : value) {
    if (c == '\n') {
      shown += "\\n";
    } else if (static_cast<unsigned char>(c) < 32) {
      shown += '?';
    } else {
      shown += c;
    }
  }
  return shown + "\"";
}

}  // namespace

bool CollectionDirectoryFound() {
  const FileFacts dir = LookAtName(ResolvePath(CollectionDir()));
  if (dir.directory) return true;
  // A look that failed (an I/O error, a parent that may not be searched) says nothing of whether
  // the directory is there: its reason is what the user needs.
  const std::string why = dir.lookErrno != 0 ? std::string(", which cannot be looked at: ") +
                                                   std::strerror(dir.lookErrno)
                          : dir.exists ? ", which is not a directory"
                                       : ", which does not exist";
  WriteErrorLine("tlmenu: TIMBREX names " + Shown(CollectionDir()) + why);
  return false;
}

void NoteUnsetSoundDir() {
  // "WAVEHOME=" in a script is a slip of its own: an empty value is no path, and saying "not set"
  // would send the user looking for a missing line.
  if (SoundDir().empty()) {
    WriteErrorLine(std::string("tlmenu: WAVEHOME is ") +
                   (EnvIsSet("WAVEHOME") ? "empty" : "not set") +
                   ", so the sound card's patches are taken from /midi");
  }
}
