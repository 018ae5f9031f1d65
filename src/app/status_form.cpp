// --status [MENU] [--json]: the state of the installed patches, as lines or as one JSON document.
#include "app/status_form.h"

#include <cstdio>
#include <string>

#include "app/json_documents.h"
#include "app/read_only.h"
#include "core/exit_status.h"
#include "core/patch_directories.h"
#include "core/places.h"
#include "core/status.h"
#include "platform/console/cp437.h"
#include "platform/files/dos_paths.h"
#include "platform/files/safe_files.h"
#include "platform/process.h"

namespace {

// Which directories the answer is about, named as the system names them: a WAVEHOME or TIMBREX
// that is not what the user thought (another shell's, a relative one) shows at once.
JudgedDirectories Judged() {
  return {ResolvePath(InstalledDirectoryPath()), ResolvePath(BackupDirectoryPath()),
          ResolvePath(CollectionDir())};
}

std::string DirectoriesText(const JudgedDirectories& directories) {
  return ControlsEscaped("installed patches in " + directories.installed) + "\n" +
         ControlsEscaped("backups in " + directories.backup) + "\n" +
         ControlsEscaped("collection in " + directories.collection) + "\n\n";
}

}  // namespace

// Under --json standard output holds only the document: every message goes to standard error.
int StatusForm(char menuKey, bool json) {
  SetErrorStopsOnStandardError(json);
  return RunReadOnlyForm([&] {
    const std::string midi = ResolvePath(InstalledDirectoryPath());
    if (!LookAtName(midi).directory) {
      std::fprintf(stderr, "tlmenu: no sound card patches: %s is no directory\n", midi.c_str());
      return static_cast<int>(kDosPathNotFound);
    }
    StopOnDirectoryOverlap();
    const StatusReport report = ReadStatus(menuKey);
    // A menu asked for by its key that is not there is no answer: an empty report, with 0, would
    // read as a menu with nothing in effect.
    if (menuKey != 0 && report.menus.empty()) {
      WriteErrorLine(std::string("tlmenu: no menu of key ") + menuKey +
                     " in this collection: the menus end before it");
      return kExitUsage;
    }
    for (const std::string& reason : report.unreachable) WriteErrorLine("tlmenu: " + reason);
    const JudgedDirectories directories = Judged();
    WriteStandardOutput(json ? StatusJson(report, directories)
                             : DirectoriesText(directories) + StatusText(report));
    // A choice that could not be judged leaves the answer incomplete.
    return StatusHasUnknown(report) ? kExitProblemsFound : kExitNormal;
  });
}
