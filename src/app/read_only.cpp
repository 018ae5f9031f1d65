/*
 * Gives a looking form its surroundings: state reset, directories read from the environment, and a
 * stop turned into an exit status. WithOutputError then lets a failed write of standard output
 * change a finished status.
 */
#include "app/read_only.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/environment.h"
#include "app/fresh_run.h"
#include "core/exit_status.h"
#include "core/places.h"
#include "platform/files/dos_paths.h"
#include "platform/process.h"

namespace {

void ReportMissingCollection() {
  std::fputs(
      "tlmenu: TIMBREX must name the directory where the collection is copied "
      "(for example TIMBREX=/srv/patches)\n",
      stderr);
}

}  // namespace

int RunReadOnlyForm(const std::function<int()>& form, bool readsCollection) {
  StartRunAfresh();
  SetDirectories(EnvValueWhole("TIMBREX"), EnvValueWhole("WAVEHOME"));
  // An empty value is caught first, so it gets the message with an example; a wrong directory is
  // told by name below.
  if (CollectionDir().empty()) {
    ReportMissingCollection();
    return kExitNoCollection;
  }
  if (readsCollection && !CollectionDirectoryFound()) return kExitNoCollection;
  NoteUnsetSoundDir();
  int code = kExitNormal;
  // A stop deep inside the form arrives as a ProgramExit, and its code becomes the form's status.
  try {
    code = form();
  } catch (const ProgramExit& stop) {
    code = stop.code;
  }
  return code;
}

int WithOutputError(int code) {
  const int err = StandardOutputError();
  if (err == 0) return code;
  WriteErrorLine(std::string("tlmenu: write standard output: ") + std::strerror(err));
  // A code that already tells of another failure is kept, so that the write error does not hide
  // it.
  return code == kExitNormal || code == kExitProblemsFound ? DosErrorFromErrno(err) : code;
}
