// The program's entry and end: the services come up in a fixed order, the two directories are
// read from the environment, the user's screen is saved, the menus are found, the backup
// directory is made sure of, and the command line picks one operation or the interactive menu.
#include "app/startup.h"

#include <cstdio>
#include <cstring>

#include "core/exit_status.h"
#include "core/inifile.h"
#include "core/names.h"
#include "core/operations.h"
#include "core/places.h"
#include "core/transfer.h"
#include "display/screen_save.h"
#include "display/video.h"
#include "mouse/mouse.h"
#include "platform/console/backend.h"
#include "platform/console/console.h"
#include "platform/files/dos_files.h"
#include "platform/files/dos_search.h"
#include "platform/process.h"
#include "ui/menus.h"
#include "ui/ui_state.h"

namespace {

StartupTrace trace = nullptr;

void Trace(const char* step) {
  if (trace != nullptr) trace(step);
}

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

// Only the last level is made: the sound card's own midi directory must already be there.
void MakeSureOfBackupDirectory() {
  const std::string backup = BackupDirectoryPath();
  SearchRec rec;
  SearchFirst(backup, kAttrDirectory | kAttrArchive, rec);
  if (DosResult() != kDosFound) MakeMissingDirectory(backup);
}

void RunCommandLine() {
  const int count = ArgCount();
  if (count == 1) {
    const std::string first = ArgString(1);
    switch (UpperCaseChar(first.empty() ? '\0' : first[0])) {
      case 'S':
        InstallAllPatches();
        break;
      case 'R':
        RestoreAllPatches();
        break;
      case 'P':
        PrepareForGames();
        break;
      case 'Q':
        PrepareForOrbita();
        break;
      default:
        break;
    }
  } else if (count == 2) {
    // The key is not tested against the menus: ApplyInifile reports a missing Inifile itself.
    const char key = UpperCaseChar(ArgString(1)[0]);
    const int choice = MenuKeyNumber(UpperCaseChar(ArgString(2)[0]));
    if (choice > 0) ApplyInifile(key, static_cast<int16_t>(choice));
  }
}

void RunSteps(int argc, const char* const* argv) {
  SetProgramArguments(argc, argv);
  Trace("ConsoleStart");
  RegisterExitStep(ConsoleExitStep);
  Trace("VideoStartup");
  VideoStartup();
  Trace("MouseStartup");
  MouseStartup();
  Trace("SetBreakCheck");
  SetBreakCheck(false);
  Trace("ReadEnvironment");
  // The directory values are used whole: a cut path would name another file.
  SetDirectories(EnvValueWhole("TIMBREX"), EnvValueWhole("WAVEHOME"));
  if (CollectionDir().empty()) {
    Trace("ReportMissingCollectionDir");
    ReportMissingCollectionDir();
    Terminate(kExitNoCollection);
  }
  Trace("SaveScreen");
  SaveScreen();
  Trace("DiscoverMenus");
  DiscoverMenus();
  // The menu opens on its first row.
  CurrentRow = 1;
  Trace("MakeSureOfBackupDirectory");
  MakeSureOfBackupDirectory();
  if (ArgCount() == 0) {
    Trace("InteractionLoop");
    InteractionLoop();
  } else {
    Trace("CommandLine");
    RunCommandLine();
  }
  Trace("RestoreScreen");
  RestoreScreen();
  Trace("Terminate");
  Terminate(kExitNormal);
}

bool IsFlag(const char* arg, const char* flag) {
  return std::strcmp(arg, flag) == 0;
}

void PrintUsage() {
  std::fputs(
      "Usage: tlmenu [MENU CHOICE | S | R | P | Q]\n"
      "Installs patches of the collection named by TIMBREX over the sound card's patches in\n"
      "WAVEHOME\\midi, backing each one up once in WAVEHOME\\midi\\backup.\n"
      "\n"
      "  tlmenu              the interactive menu (keyboard and mouse)\n"
      "  tlmenu MENU CHOICE  one choice of one menu, by their keys (0-9, A-O); choice 0 restores\n"
      "  tlmenu S            install every collection patch over its installed namesake\n"
      "  tlmenu R            put every backed-up patch back\n"
      "  tlmenu P            prepare the patches for games\n"
      "  tlmenu Q            prepare the patches for ORBITA 3.xx\n"
      "  tlmenu --help       this text;  tlmenu --version  the version\n"
      "\n"
      "Exit status: 0 done, 1 TIMBREX not set or no collection directory, 64 usage, 65 patches\n"
      "passed over, 130/143 ended by SIGINT/SIGTERM, otherwise the number of a run-time error.\n",
      stdout);
}

}  // namespace

void SetStartupTrace(StartupTrace callback) {
  trace = callback;
}

int RunProgram(int argc, const char* const* argv) {
  ForgetExitSteps();
  ResetScreenSave();
  ResetUiState();
  ClearMenuTable();
  ResetExitStatus();
  int code = kExitNormal;
  try {
    RunSteps(argc, argv);
  } catch (const ProgramExit& exit) {
    code = exit.code;
  }
  return RunExitStatus(code, 0, ArgCount() > 0);
}

int ProgramMain(int argc, const char* const* argv) {
  // The usual flags of a command-line tool answer before the environment is read or any file
  // is touched, so they work without TIMBREX.
  if (argc > 1 && (IsFlag(argv[1], "--help") || IsFlag(argv[1], "-h") || IsFlag(argv[1], "/?"))) {
    PrintUsage();
    return 0;
  }
  if (argc > 1 && IsFlag(argv[1], "--version")) {
    std::printf("tlmenu %s\n", TLMENU_VERSION);
    return 0;
  }
  IgnoreFileSizeSignal();
  StartPlatformConsole();
  return RunProgram(argc, argv);
}
