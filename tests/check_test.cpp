// --check: one collection with every kind of finding, and its whole report.
#include "core/check.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "core/places.h"
#include "platform/files/system_calls.h"
#include "support/fixture.h"
#include "support/run.h"
#include "support/snapshot.h"

namespace {

// Builds small collections in temporary directories and compares the Inifile check's whole report,
// so that wording, order, line numbers and totals are all pinned. Three of the cases run the
// program itself and also check its exit code: errors give 65, warnings alone 0. The case of the
// unlistable directory calls the check in this process instead, because its replaced system call
// would not exist in a child. Here the tree must also be the same before and after the run.
TEST(CheckTest, EveryFindingInItsPlace) {
  TempDir root;
  const PatchDirs dirs(root);
  dirs.Inifile('0',
               "#*Pianos*Factory* *Soft\n"
               "Grand*ACPIANO*BRIGHT*SOFT\n"
               "Unsafe*..\\X*_\n"
               "Outside*HONKY*..\\BRIGHT\n"
               "Missing*HONKY*NOSUCH*SOFT\n"
               "Not here*CELLO*SOFT*SOFT\n"
               "Too many*ACPIANO*SOFT*SOFT*BRIGHT\n"
               "Comment " +
                   std::string(300, 'x') + "\n" + "#*A second title is ignored\n");
  // Needs a file system that tells case apart; elsewhere this would overwrite 0pats.ini.
  WriteFile(dirs.tonedex + "/0PATS.INI", "#*Shadow\r\n");
  dirs.Inifile('1', "No title here*ACPIANO*SOFT\n");
  // "_" stands for the installed patch's own name, hence the report's missing collection patch
  // VIOLIN. The gap at key 2 is what makes this menu unreachable.
  dirs.Inifile('3', "#*Strings*Factory*Collection\nViolin*VIOLIN*_\n");
  MakeDirs(dirs.tonedex + "/4pats.ini");
  // Gives no finding but is counted: the 4 Inifiles are 0, 1, 3 and P, without the shadowed
  // 0PATS.INI and the directory 4pats.ini.
  dirs.Inifile('P', "#*Games\nx*HONKY\n");
  // The mixed case is deliberate: HONKY and ACPIANO in the Inifiles must be found as honky.pat and
  // acpiano.pat.
  for (const char* name : {"BRIGHT", "SOFT", "honky"})
    dirs.CollectionPatch(name + std::string(".pat"), name);
  for (const char* name : {"acpiano", "honky", "violin"})
    dirs.InstalledPatch(name + std::string(".pat"), name);
  const TreeSnapshot before = Snapshot(root.path());

  const ProcessResult result =
      RunBinary({"--check"}, {{"TIMBREX", dirs.collection}, {"WAVEHOME", dirs.sound}});
  EXPECT_EQ(
      result.out,
      "tonedex/0PATS.INI: error: its name differs only in case from 0pats.ini, which is read\n"
      "tonedex/0pats.ini:1: warning: choice 1 has an empty label\n"
      "tonedex/0pats.ini:3: error: unsafe installed patch name ..\\X\n"
      "tonedex/0pats.ini:4: error: unsafe collection patch name ..\\BRIGHT (choice 1)\n"
      "tonedex/0pats.ini:4: warning: no action for choice 2: HONKY stays as it is\n"
      "tonedex/0pats.ini:5: warning: HONKY is also named on line 4\n"
      "tonedex/0pats.ini:5: warning: collection patch NOSUCH does not exist (choice 1)\n"
      "tonedex/0pats.ini:6: warning: installed patch CELLO is not installed\n"
      "tonedex/0pats.ini:7: warning: ACPIANO is also named on line 2\n"
      "tonedex/0pats.ini:7: warning: an action for choice 3, which the title does not offer: only "
      "the command line reaches it\n"
      "tonedex/0pats.ini:8: error: line of 308 characters: only the first 255 are read\n"
      "tonedex/1pats.ini: error: no title line (a line beginning with \"#\"): its menu shows no "
      "name and no choices\n"
      "tonedex/3pats.ini: error: never shown: the menus end at key 2, which has no Inifile\n"
      "tonedex/3pats.ini:2: warning: collection patch VIOLIN does not exist (choice 1)\n"
      "tonedex/4pats.ini: error: a directory, not an Inifile: nothing is read from it\n"
      "7 errors, 8 warnings in 4 Inifiles\n");
  EXPECT_EQ(result.exitCode, 65);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(Snapshot(root.path()), before);
}

}  // namespace

namespace {

// Warnings alone keep 0; the summary counts in the singular where it should.
TEST(CheckTest, WarningsAloneKeepZero) {
  TempDir root;
  const PatchDirs dirs(root);
  dirs.Inifile('0', "#*Pianos*Factory*Bright\nGrand*ACPIANO*BRIGHT\n");
  dirs.InstalledPatch("acpiano.pat", "old");
  const ProcessResult result =
      RunBinary({"--check"}, {{"TIMBREX", dirs.collection}, {"WAVEHOME", dirs.sound}});
  EXPECT_EQ(result.out,
            "tonedex/0pats.ini:2: warning: collection patch BRIGHT does not exist (choice 1)\n"
            "0 errors, 1 warning in 1 Inifile\n");
  EXPECT_EQ(result.exitCode, 0);
}

// A tonedex/ that cannot be listed (no right to read it) is an error: a clean report would say
// that Inifiles were fine which were never seen.
SystemCalls realCalls;

TEST(CheckTest, ATonedexThatCannotBeListedIsAnError) {
  TempDir root;
  const PatchDirs dirs(root);
  dirs.Inifile('0', "#*Pianos*Factory\nGrand*ACPIANO\n");
  SetDirectories(dirs.collection, dirs.sound);
  SystemCallsRestorer restore;
  // Copied before the replacement below, so that forwarded calls reach the real function and not
  // the lambda again.
  realCalls = sys;
  sys.openat = [](int dir, const char* path, int flags, mode_t mode) {
    // Only opening the directory itself fails; a plain open of a file in it lacks O_DIRECTORY and
    // goes through.
    if ((flags & O_DIRECTORY) != 0 && std::string(path).find("tonedex") != std::string::npos) {
      errno = EACCES;
      return -1;
    }
    return realCalls.openat(dir, path, flags, mode);
  };
  // The file of the menu's own spelling is still reached by its name, as the menus reach it.
  const CheckReport report = CheckInifiles();
  std::string lines;
  for (const Finding& finding : report.findings) lines += FindingLine(finding) + "\n";
  // The 5 is the program's own error number, not errno, since EACCES is 13 on Linux. The second
  // line proves that 0pats.ini was still read.
  EXPECT_EQ(lines,
            "tonedex: error: cannot be listed (error 5)\n"
            "tonedex/0pats.ini:2: warning: installed patch ACPIANO is not installed\n");
  EXPECT_EQ(SummaryLine(report), "1 error, 1 warning in 1 Inifile");
}

// A collection without tonedex/ is legal, but the check says so rather than report nothing.
TEST(CheckTest, NoTonedexIsAWarning) {
  TempDir root;
  const PatchDirs dirs(root);
  std::filesystem::remove_all(dirs.tonedex);
  const ProcessResult result =
      RunBinary({"--check"}, {{"TIMBREX", dirs.collection}, {"WAVEHOME", dirs.sound}});
  EXPECT_EQ(result.out,
            "tonedex: warning: no such directory: no menus, and P and Q find no Inifile\n"
            "0 errors, 1 warning in 0 Inifiles\n");
  EXPECT_EQ(result.exitCode, 0);
}

}  // namespace
