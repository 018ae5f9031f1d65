// The program's entry: the TIMBREX check, the backup directory, the command-line dispatch, the
// run-time error stop and what each start-up step has done before the next needs it.
#include "app/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "core/inifile.h"
#include "core/places.h"
#include "display/video.h"
#include "platform/console/console.h"
#include "platform/console/headless.h"
#include "platform/console/pointer_driver.h"
#include "support/fixture.h"
#include "support/observed_run.h"
#include "support/run.h"
#include "ui/ui_state.h"

namespace {

const char kMissingTimbrexMessage[] =
    "ERROR.\n"
    "You must have environment variable TIMBREX pointing where your\n"
    "Timbrex Lite is copied. For Example, command \"set TIMBREX=C:\\PATCHES\"\n"
    "sets the environment variable to point to directory C:\\PATCHES.\n"
    "You must put this line to your AUTOEXEC.BAT to make sure that the\n"
    "environment variable is defined every time you boot your machine.\n"
    "\n";

class StartupTest : public ::testing::Test {
 protected:
  TempDir root;
  PatchDirs dirs{root};
};

TEST_F(StartupTest, MissingOrEmptyTimbrexEndsWithCodeOneAndTouchesNothing) {
  for (const char* timbrex : std::vector<const char*>{"", nullptr}) {
    SCOPED_TRACE(timbrex ? "empty" : "missing");
    const std::string empty = "";
    dirs.Inifile('0', "#*Pianos*Factory\n");
    const ObservedRun run = RunObserved({"S"}, timbrex ? &empty : nullptr, &dirs.sound);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(FileExists(dirs.backup)) << "the backup directory is neither looked for nor made";
    EXPECT_FALSE(run.screenSaved) << "the message is written on the user's own screen";
    EXPECT_EQ(MenuCount(), 0) << "no Inifile is read";
    EXPECT_EQ(RowText(1, 1, 6), "ERROR.");
    EXPECT_EQ(RowText(1, 7), std::string(74, ' '));
    EXPECT_EQ(RowText(2, 1, 63), "You must have environment variable TIMBREX pointing where your ");
  }
}

TEST_F(StartupTest, MissingTimbrexMessageReachesStandardOutputAsLines) {
  const ProcessResult result = RunBinary({}, {{"TIMBREX", ""}, {"WAVEHOME", dirs.sound}});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, kMissingTimbrexMessage);
}

// TIMBREX set to what is no directory ends the run as a missing TIMBREX does, saying why, before
// the backup directory is made; R, which reads only the backups, restores without a collection.
TEST_F(StartupTest, ACollectionDirectoryThatIsNotThereEndsWithCodeOne) {
  WriteFile(root / "a-file", "not a directory");
  MakeDirs(dirs.backup);
  WriteFile(dirs.backup + "/acpiano.pat", "original");
  struct Case {
    const char* name;
    std::string timbrex;
    const char* form;
    int status;
    std::string told;
  };
  const std::vector<Case> cases = {
      {"a typo", root / "timbrx", "S", 1,
       "tlmenu: TIMBREX names \"" + root / "timbrx" + "\", which does not exist\n"},
      {"a trailing newline", dirs.collection + "\n", "0", 1,
       "tlmenu: TIMBREX names \"" + dirs.collection + "\\n\", which does not exist\n"},
      {"a file", root / "a-file", "P", 1,
       "tlmenu: TIMBREX names \"" + root / "a-file" + "\", which is not a directory\n"},
      {"R needs none", root / "timbrx", "R", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult result =
        RunBinary({c.form}, {{"TIMBREX", c.timbrex}, {"WAVEHOME", dirs.sound}});
    EXPECT_EQ(result.exitCode, c.status) << result.out;
    EXPECT_EQ(result.err, c.told);
  }
  EXPECT_EQ(ReadFile(dirs.midi + "/acpiano.pat"), "original");
}

// An unset WAVEHOME and an empty one are each said as what they are: the run still looks for the
// patches in /midi. An empty value is set through env(1), since the runner unsets empty values.
TEST_F(StartupTest, AnUnsetOrEmptyWavehomeIsSaid) {
  if (FileExists("/midi")) GTEST_SKIP() << "this machine has a /midi";
  struct Case {
    std::vector<std::string> command;
    std::string told;
  };
  const std::vector<Case> cases = {
      {{TLMENU_BINARY, "S"}, "not set"},
      {{"/usr/bin/env", "WAVEHOME=", TLMENU_BINARY, "S"}, "empty"},
      {{"/usr/bin/env", "WAVEHOME=", TLMENU_BINARY, "--status"}, "empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.back());
    const ProcessResult result =
        RunCommand(c.command, {{"TIMBREX", dirs.collection}, {"WAVEHOME", ""}});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.err.find("tlmenu: WAVEHOME is " + c.told +
                              ", so the sound card's patches are taken from /midi\n"),
              0u)
        << result.err;
  }
}

// The screen is detected before the pointer is confined to it, and the user's screen is taken
// before the menus are read and given back at the end. Each run detects another height, so limits
// left from the run before would show.
TEST_F(StartupTest, EachStepFindsWhatTheStepsBeforeItSetUp) {
  dirs.Inifile('0', "#*Pianos*Factory\n");
  dirs.Inifile('1', "#*Organs*Factory\n");
  std::set<int> heights;
  for (int rows : {43, 25, 50}) {
    SCOPED_TRACE(rows);
    const ObservedRun run = RunObserved({"1", "2", "3"}, &dirs.collection, &dirs.sound, rows);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(BreakCheckOn()) << "a run with arguments ends on Ctrl+C";
    EXPECT_TRUE(run.screenSaved);
    EXPECT_EQ(run.pointerMaxXWhenSaved, ScreenCols() * 8 - 1);
    EXPECT_EQ(run.pointerMaxYWhenSaved, ScreenRows() * 8 - 1);
    heights.insert(ScreenRows());
    EXPECT_EQ(run.menusWhenSaved, 0);
    EXPECT_EQ(MenuCount(), 2);
    EXPECT_TRUE(run.screenRestored);
  }
  EXPECT_EQ(heights.size(), 3u) << "each run detects a screen of another height";
}

// The interactive menu opens on its first row, whatever row the run before it ended on: Enter
// opens menu 0, whose first choice puts the patch back.
TEST_F(StartupTest, TheMenuOpensOnItsFirstRow) {
  dirs.Inifile('0', "#*Pianos*Factory\nGrand*ACPIANO\n");
  dirs.InstalledPatch("ACPIANO.pat", "old");
  MakeDirs(dirs.backup);
  WriteFile(dirs.backup + "/ACPIANO.pat", "original");
  uiState.currentRow = 3;  // the R row of the run before
  const ObservedRun run = RunObserved({}, &dirs.collection, &dirs.sound, 25, "\r\r");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_FALSE(BreakCheckOn()) << "in the menu Ctrl+C is a key";
  EXPECT_EQ(ReadFile(dirs.midi + "/ACPIANO.pat"), "original");
  EXPECT_FALSE(FileExists(dirs.backup + "/ACPIANO.pat"));
}

TEST_F(StartupTest, BackupDirectoryIsMadeOnlyWhenMissing) {
  // Present: kept as it is, with what it holds.
  MakeDirs(dirs.backup);
  WriteFile(dirs.backup + "/KEEP.pat", "original");
  EXPECT_EQ(RunInProcess({"1", "2", "3"}, &dirs.collection, &dirs.sound), 0);
  EXPECT_EQ(ReadFile(dirs.backup + "/KEEP.pat"), "original");

  // Missing: made.
  TempDir other;
  PatchDirs fresh(other);
  EXPECT_EQ(RunInProcess({"1", "2", "3"}, &fresh.collection, &fresh.sound), 0);
  struct stat st {};
  ASSERT_EQ(stat(fresh.backup.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  // A plain file of that name counts as present and is left alone.
  TempDir third;
  PatchDirs plain(third);
  WriteFile(plain.backup, "not a directory");
  EXPECT_EQ(RunInProcess({"1", "2", "3"}, &plain.collection, &plain.sound), 0);
  EXPECT_EQ(ReadFile(plain.backup), "not a directory");
}

TEST_F(StartupTest, NamesOfTheEnvironmentAreUsedWithOtherCaseOnDisk) {
  const std::string upper = root / "WAVEHOME";  // the directory on disk is "wavehome"
  EXPECT_EQ(RunInProcess({"1", "2", "3"}, &dirs.collection, &upper), 0);
  EXPECT_TRUE(FileExists(dirs.backup));
}

TEST_F(StartupTest, MissingParentOfTheBackupDirectoryIsRunTimeErrorThree) {
  const std::string nowhere = root / "no-such-sound-dir";
  const ProcessResult result =
      RunBinary({"S"}, {{"TIMBREX", dirs.collection}, {"WAVEHOME", nowhere}});
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_NE(result.out.find("Runtime error 003 at 0F2A:0058.\n"), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("no-such-sound-dir"), std::string::npos) << result.err;
  EXPECT_FALSE(FileExists(nowhere));
}

// What stands under the backup directory's name is said: the system's "File exists" alone sends
// the user looking for a file.
TEST_F(StartupTest, ADanglingBackupLinkIsSaidForWhatItIs) {
  ASSERT_EQ(symlink("gone", dirs.backup.c_str()), 0);
  const ProcessResult result =
      RunBinary({"S"}, {{"TIMBREX", dirs.collection}, {"WAVEHOME", dirs.sound}});
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_EQ(result.err, "tlmenu: make directory " + dirs.backup +
                            " (a symbolic link to gone that leads nowhere stands there): File "
                            "exists\n");
}

TEST_F(StartupTest, RunTimeErrorStopRunsTheExitSteps) {
  const std::string nowhere = root / "no-such-sound-dir";
  dirs.CollectionPatch("ACPIANO.pat", "new");
  const ObservedRun run = RunObserved({"S"}, &dirs.collection, &nowhere);
  EXPECT_EQ(run.exitCode, 3);
  // The mouse module's exit step reset the driver a second time after its start-up.
  EXPECT_EQ(PointerDriverView().resets, 2);
  // The stop came before the command line ran.
  EXPECT_EQ(run.WrittenRows(1, 25).find("PROCESSING PATCH FILES"), std::string::npos);
}

// Which operation each command line runs, told apart by what it leaves in the progress window.
// The Inifiles of keys 3, X, P and Q are missing, so the operations that need one show its error
// line for 2000 ms.
TEST_F(StartupTest, CommandLineDispatch) {
  dirs.CollectionPatch("ACPIANO.pat", "new");
  struct Case {
    std::vector<std::string> args;
    const char* row12;  // columns 12 to 47 of row 12; nullptr: no window at all
    long clock;
  };
  const Case cases[] = {
      {{"S"}, "Copying:    ACPIANO  ->   ACPIANO  ", 0},
      {{"sxyz"}, "Copying:    ACPIANO  ->   ACPIANO  ", 0},
      {{"R"}, "Restoring:    ACPIANO                ", 0},
      {{"p"}, "ERROR: Inifile Ppats.ini not found !", 2000},
      {{"Q"}, "ERROR: Inifile Qpats.ini not found !", 4000},
      {{"3", "0"}, "ERROR: Inifile 3pats.ini not found !", 2000},
      {{"3", "a"}, "ERROR: Inifile 3pats.ini not found !", 2000},
      {{"x", "1"}, "ERROR: Inifile Xpats.ini not found !", 2000},
      {{"3", "Z"}, nullptr, 0},
      {{"3", "#"}, nullptr, 0},
      {{"T"}, nullptr, 0},
      {{"0", "1", "2"}, nullptr, 0},
      {{"0 1 2"}, nullptr, 0},  // split again at blanks: three arguments
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& arg : c.args) joined += "[" + arg + "]";
    SCOPED_TRACE(joined);
    // A fresh installed patch and its backup for every case.
    dirs.InstalledPatch("ACPIANO.pat", "old");
    SetMtime(dirs.midi + "/ACPIANO.pat", 1000000000);
    MakeDirs(dirs.backup);
    WriteFile(dirs.backup + "/ACPIANO.pat", "original");
    const ObservedRun run = RunObserved(c.args, &dirs.collection, &dirs.sound);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.clockAtEnd, c.clock);
    const std::string window = run.WrittenRows(10, 14);
    if (c.row12 == nullptr) {
      EXPECT_EQ(window.find("PROCESSING PATCH FILES"), std::string::npos) << window;
    } else {
      EXPECT_NE(window.find("PROCESSING PATCH FILES"), std::string::npos) << window;
      EXPECT_NE(window.find(c.row12), std::string::npos) << window;
    }
  }
}

// The forms in --help stand in their own order (the install and its undoing first), not in the
// main menu's.
const char kUsage[] =
    "Usage: tlmenu [MENU CHOICE | S | R | P | Q]\n"
    "       tlmenu --status [MENU] [--json] | --check [--json]\n"
    "       tlmenu --dry-run FORM [--json] [-v]\n"
    "       tlmenu --history [--json] | --undo [N]\n"
    "Installs patches of the collection named by TIMBREX over the sound card's patches in\n"
    "WAVEHOME\\midi, backing each one up once in WAVEHOME\\midi\\backup.\n"
    "\n"
    "  tlmenu              the interactive menu (keyboard and mouse)\n"
    "  tlmenu MENU CHOICE  one choice of one menu, by their keys (0-9, A-O); choice 0 restores\n"
    "  tlmenu S            install every collection patch over its installed namesake\n"
    "  tlmenu R            put every backed-up patch back\n"
    "  tlmenu P            prepare the patches for games\n"
    "  tlmenu Q            prepare the patches for ORBITA 3.xx\n"
    "  tlmenu --undo [N]   put the patches back as they were before run N (the last run)\n"
    "  tlmenu --help       this text;  tlmenu --version  the version\n"
    "\n"
    "These only look, and change nothing:\n"
    "  tlmenu --status [MENU] [--json]\n"
    "                      which choice of each menu is in effect, what each patch is now\n"
    "                        0 Pianos: 1 Bright pianos\n"
    "                        ACPIANO    collection BRIGHT, backed up\n"
    "  tlmenu -n FORM [-v] (--dry-run) what FORM would do, one line per patch, then a summary\n"
    "                        install BRIGHT as ACPIANO (backup made first)\n"
    "                        1 to install, 0 to restore, 0 passed over, 2 already in place\n"
    "                      -v (--verbose) also lists what S passes over as not installed\n"
    "                      -n --undo [N] shows what the undo would put back\n"
    "  tlmenu --check      the mistakes of every Inifile, then a summary\n"
    "                        tonedex/0pats.ini:5: error: unsafe installed patch name ..\\X\n"
    "  tlmenu --history    the recent runs, newest first, which --undo can undo\n"
    "                        3  2026-12-20 21:40:11  S: 2 patches, 12 KiB kept\n"
    "  ... --json          after any of these: one JSON document in place of the lines\n"
    "\n"
    "Exit status: 0 done (a command line that names no form does nothing, and says so),\n"
    "1 TIMBREX not set or no collection directory, 64 usage or --status of a menu not there,\n"
    "65 patches passed over, Inifile errors, or --status unable to judge a choice,\n"
    "130/143 ended by SIGINT/SIGTERM, otherwise the number of a run-time error (2-5,\n"
    "100-106, 150-162, 200-216), also for output that could not be written (101 for a\n"
    "full disk).\n";

TEST(CommandLineFlags, HelpAndVersionNeedNoEnvironment) {
  for (const char* flag : {"--help", "-h", "/?"}) {
    SCOPED_TRACE(flag);
    const ProcessResult result = RunBinary({flag}, {{"TIMBREX", ""}});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, kUsage);
  }
  const ProcessResult version = RunBinary({"--version"}, {{"TIMBREX", ""}});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("tlmenu ", 0), 0u) << version.out;
}

}  // namespace
