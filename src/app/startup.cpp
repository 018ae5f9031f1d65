// The program's entry and end: the services come up in a fixed order, the two directories are
// read from the environment, the user's screen is saved, the menus are found, the backup
// directory is made sure of, and the command line picks one operation or the interactive menu.
#include "app/startup.h"

#include <optional>
#include <string>

#include "app/command_line.h"
#include "app/complete.h"
#include "app/environment.h"
#include "app/fresh_run.h"
#include "app/read_only.h"
#include "core/exit_status.h"
#include "core/inifile.h"
#include "core/patch_directories.h"
#include "core/places.h"
#include "core/progress.h"
#include "display/screen_save.h"
#include "display/video.h"
#include "mouse/mouse.h"
#include "platform/console/console.h"
#include "platform/files/dos_files.h"
#include "platform/files/dos_paths.h"
#include "platform/files/dos_search.h"
#include "platform/files/safe_files.h"
#include "platform/process.h"
#include "platform/start/start.h"
#include "ui/interaction_loop.h"
#include "ui/progress_window.h"
#include "ui/ui_state.h"

namespace {

void ReportMissingCollectionDir() {
  static const char* const kLines[] = {
      "ERROR.",
      "You must have environment variable TIMBREX pointing where your ",
      "Timbrex Lite is copied. For Example, command \"set TIMBREX=C:\\PATCHES\"",
      "sets the environment variable to point to directory C:\\PATCHES.",
      "You must put this line to your AUTOEXEC.BAT to make sure that the",
      "environment variable is defined every time you boot your machine.",
      "",
  };
  for (const char* line : kLines) {
    ConsoleWrite(line);
    ConsoleNewLine();
  }
}

// TIMBREX is set but names no directory: the run ends as without it, before anything is touched.
void MakeSureOfCollectionDirectory() {
  if (!CollectionDirectoryFound()) Terminate(kExitNoCollection);
}

// Only the last level is made: the sound card's own midi directory must already be there. Every
// backup then relies on the directory's name in midi/: where names are not kept in order (FAT,
// exFAT) the disk could still lack that name when the first install's rename reaches it, and lose
// the original with the folder at a power cut, so the name is flushed once, when made. On ext2
// and ext4 without a journal a batch's flush of the whole file system puts it there before any
// installed name is replaced.
void MakeSureOfBackupDirectory() {
  const std::string backup = BackupDirectoryPath();
  SearchRec rec;
  SearchFirst(backup, kAttrDirectory | kAttrArchive, rec);
  if (DosResult() == kDosFound) return;
  MakeMissingDirectory(backup);
  const std::string installed = ResolvePath(InstalledDirectoryPath());
  const FlushNeeds needs = FlushNeedsFor(installed);
  if (!needs.names || needs.wholeFileSystem) return;
  // A flush to a slow card may take a while: the screen is shown as it stands first.
  ConsoleFlush();
  SyncDirectory(installed);
}

void RunSteps(int argc, const char* const* argv) {
  SetProgramArguments(argc, argv);
  ShowProgressOn(&ProgressWindow());
  RegisterExitStep(ConsoleExitStep);
  VideoStartup();
  MouseStartup();
  // In the menu Ctrl+C is a key like any other. A command-line run ends on it, as on SIGINT or
  // SIGTERM from elsewhere: the patch in hand is finished, no other is started, and the program
  // ends by the signal once its exit steps have given the terminal back.
  const bool commandLine = ArgCount() > 0;
  SetBreakCheck(commandLine);
  if (commandLine) {
    CatchEndingSignals();
    RegisterExitStep(StopCatchingEndingSignals);
  }
  // The directory values are used whole: a cut path would name another file.
  SetDirectories(EnvValueWhole("TIMBREX"), EnvValueWhole("WAVEHOME"));
  if (CollectionDir().empty()) {
    ReportMissingCollectionDir();
    Terminate(kExitNoCollection);
  }
  if (FormReadsCollection()) MakeSureOfCollectionDirectory();
  NoteUnsetSoundDir();
  SaveScreen();
  DiscoverMenus();
  // The menu opens on its first row.
  uiState.currentRow = 1;
  StopOnDirectoryOverlap();
  MakeSureOfBackupDirectory();
  if (ArgCount() == 0) {
    InteractionLoop();
  } else {
    RunCommandLineForm();
  }
  RestoreScreen();
  RunEndSteps();
}

}  // namespace

int RunProgram(int argc, const char* const* argv) {
  StartRunAfresh();
  int code = kExitNormal;
  try {
    RunSteps(argc, argv);
  } catch (const ProgramExit& exit) {
    code = exit.code;
  }
  // The log of a command-line run (tlmenu S > log) is what the user asked for: one that was lost
  // on the way is said, as for the answers of the options.
  return WithOutputError(RunExitStatus(code, EndingSignal(), ArgCount() > 0));
}

int ProgramMain(int argc, const char* const* argv) {
  if (IsCompletionRequest(argc, argv)) return PrintCompletions(argc, argv);
  if (const std::optional<int> code = AnswerOption(argc, argv)) return *code;
  IgnoreFileSizeSignal();
  StartPlatformConsole();
  const int code = RunProgram(argc, argv);
  if (const int sig = EndingSignal(); sig != 0 && code == kExitSignalBase + sig) EndBySignal(sig);
  return code;
}
