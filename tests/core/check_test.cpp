// --check: one collection with every kind of finding, and its whole report.
#include "core/check.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "core/places.h"
#include "platform/files/system_calls.h"
#include "support/call_recorder.h"
#include "support/fixture.h"
#include "support/run.h"
#include "support/snapshot.h"

namespace {

// Builds small patch collections in temporary directories, runs the `--check` report over them and
// compares its text exactly, order and summary included. Two ways lead in: `RunBinary` starts the
// program with `TIMBREX` and `WAVEHOME` set, which also shows its exit code, while
// `SetDirectories` followed by `CheckInifiles()` runs the check inside the test, where system
// calls can be made to fail and findings are joined by `FindingLine`. Each test lays out its files
// first, since the check reports what it finds on disk. Errors lead to exit code 65, warnings
// alone to 0.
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
  // Needs a file system that tells case apart; otherwise this would overwrite 0pats.ini. Its own
  // title is not examined, and it is not counted among the Inifiles.
  WriteFile(dirs.tonedex + "/0PATS.INI", "#*Shadow\r\n");
  // ACPIANO is named in 0pats.ini too, yet no "also named" warning is expected here: repeats are
  // reported within one Inifile.
  dirs.Inifile('1', "No title here*ACPIANO*SOFT\n");
  // With no 2pats.ini the menus end before this one, but its lines are still checked. The `_`
  // stands for the patch's own name, so choice 1 looks for VIOLIN in the collection, which has
  // none.
  dirs.Inifile('3', "#*Strings*Factory*Collection\nViolin*VIOLIN*_\n");
  // A directory under an Inifile's name, to show that it is reported and left out of the count of
  // 4 (keys 0, 1, 3 and P).
  MakeDirs(dirs.tonedex + "/4pats.ini");
  dirs.Inifile('P', "#*Games\nx*HONKY\n");
  for (const char* name : {"BRIGHT", "SOFT", "honky"})
    dirs.CollectionPatch(name + std::string(".pat"), name);
  for (const char* name : {"acpiano", "honky", "violin"})
    dirs.InstalledPatch(name + std::string(".pat"), name);
  // One name in two spellings, which every run keeps as it is.
  dirs.InstalledPatch("VIOLIN.PAT", "another violin");
  MakeDirs(dirs.backup);
  WriteFile(dirs.backup + "/ACPIANO.pat", "one original");
  WriteFile(dirs.backup + "/acpiano.PAT", "another original");
  // Taken after the last file is written, so that the comparison at the end proves the check
  // itself changes nothing.
  const TreeSnapshot before = Snapshot(root.path());

  const ProcessResult result =
      RunBinary({"--check"}, {{"TIMBREX", dirs.collection}, {"WAVEHOME", dirs.sound}});
  EXPECT_EQ(
      result.out,
      "tonedex/0PATS.INI: error: its name differs only in case from 0pats.ini, which is read\n"
      "tonedex/0pats.ini:1: warning: choice 1 has an empty label\n"
      "tonedex/0pats.ini:2: error: two backups for ACPIANO: ACPIANO.pat, acpiano.PAT, so it is "
      "kept as it is\n"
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
      "tonedex/0pats.ini:9: warning: a second title line: it is ignored, the menu's title is on "
      "line 1\n"
      "tonedex/1pats.ini:1: error: two backups for ACPIANO: ACPIANO.pat, acpiano.PAT, so it is "
      "kept as it is\n"
      "tonedex/1pats.ini: error: no title line (a line beginning with \"#\"): its menu shows no "
      "name and no choices\n"
      "tonedex/3pats.ini: error: never shown: the menus end at key 2, which has no Inifile\n"
      "tonedex/3pats.ini:2: error: two installed files for VIOLIN: VIOLIN.PAT, violin.pat, so it "
      "is kept as it is\n"
      "tonedex/3pats.ini:2: warning: collection patch VIOLIN does not exist (choice 1)\n"
      "tonedex/4pats.ini: error: a directory, not an Inifile: nothing is read from it\n"
      "tonedex/Ppats.ini:1: warning: a title line: P and Q show no menu, so it is ignored\n"
      "10 errors, 10 warnings in 4 Inifiles\n");
  EXPECT_EQ(result.exitCode, 65);
  // Findings are the report, so they belong on standard output even when they are errors.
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
  // Installed, so that the missing BRIGHT is the only finding.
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
TEST(CheckTest, ATonedexThatCannotBeListedIsAnError) {
  TempDir root;
  const PatchDirs dirs(root);
  dirs.Inifile('0', "#*Pianos*Factory\nGrand*ACPIANO\n");
  SetDirectories(dirs.collection, dirs.sound);
  CallRecorder recorder;
  // `O_DIRECTORY` limits the fault to opening the directory for listing. The path of 0pats.ini
  // holds "tonedex" too, and without this condition its opening could fail as well.
  recorder.Fail(CallFault::On("openat").PathHolds("tonedex").FlagsHold(O_DIRECTORY).Error(EACCES));
  // The file of the menu's own spelling is still reached by its name, as the menus reach it.
  const CheckReport report = CheckInifiles();
  std::string lines;
  for (const Finding& finding : report.findings) lines += FindingLine(finding) + "\n";
  // The report gives error 5, not Linux's own number for `EACCES`, which is 13. The second line
  // proves that 0pats.ini was read: no patch was installed here, so ACPIANO is missing.
  EXPECT_EQ(lines,
            "tonedex: error: cannot be listed (error 5)\n"
            "tonedex/0pats.ini:2: warning: installed patch ACPIANO is not installed\n");
  EXPECT_EQ(SummaryLine(report), "1 error, 1 warning in 1 Inifile");
}

// Lines that the menus and the operations skip or read otherwise than they look: each is a warning
// at its line, and the file is read as the menus read it (a byte-order mark is no part of the
// title). Files are written byte for byte here.
TEST(CheckTest, LinesReadOtherwiseThanTheyLook) {
  // L1 is choice 0, so 27 labels reach choice 26. Keys run 0 to 9, then A to O for 10 to 24, which
  // leaves choices 25 and 26 without a key: the "2 labels past choice O".
  std::string labels27 = "#*Big";
  for (int k = 1; k <= 27; ++k) labels27 += "*L" + std::to_string(k);
  // ACPIANO is field 1 and field 2 is choice 1, so field 30 is choice 29. Choices 25 to 29 are the
  // 5 past O; under the title with 27 labels, which offers up to 26, only 27 to 29 remain, hence
  // 3.
  std::string fields30 = "x*ACPIANO";
  for (int k = 2; k <= 30; ++k) fields30 += "*_";
  struct Case {
    const char* name;
    char key;
    std::string file;
    // The whole expected report, one line per finding; empty means that nothing may be reported.
    std::string findings;
  };
  // A hex escape takes in every hex digit after it, so a text that follows `\x1a` directly must
  // not begin with a digit or a letter from a to f, or the byte changes.
  const std::vector<Case> cases = {
      {"a byte-order mark", '0', "\xEF\xBB\xBF#*Pianos*Factory\r\nx*ACPIANO\r\n",
       "tonedex/0pats.ini:1: warning: begins with a UTF-8 byte-order mark, which is skipped\n"},
      {"a Ctrl+Z inside the title", '0', "#*Men\x1au*one*two\r\nx*ACPIANO*_\r\n",
       "tonedex/0pats.ini:1: warning: a Ctrl+Z ends the text here: what follows it is not read\n"},
      {"a Ctrl+Z before later lines", '0', "#*Pianos*Factory\r\nx*ACPIANO\r\n\x1a\r\ny*HONKY\r\n",
       "tonedex/0pats.ini:3: warning: a Ctrl+Z ends the text here: what follows it is not read\n"},
      {"a Ctrl+Z at the end, as DOS editors wrote it", '0',
       "#*Pianos*Factory\r\nx*ACPIANO\x1a\r\n\x1a", ""},
      {"a line beginning with *", '0', "#*Pianos*Factory\r\n*Grand*ACPIANO\r\n",
       "tonedex/0pats.ini:2: warning: begins with \"*\": Grand is taken as free text, so the "
       "installed patch is ACPIANO\n"},
      {"a patch line above the title", '0', "x*ACPIANO\r\n#*Pianos*Factory\r\ny*HONKY\r\n",
       "tonedex/0pats.ini:1: warning: a patch line above the title line (line 2): it counts all "
       "the same, but checks nothing against the title's choices\n"},
      {"a title and choice fields in P", 'P', "#*Games*One\r\nx*ACPIANO*HONKY\r\n",
       "tonedex/Ppats.ini:1: warning: a title line: P and Q show no menu, so it is ignored\n"
       "tonedex/Ppats.ini:2: warning: fields after the installed patch are ignored: P and Q only "
       "put patches back\n"},
      {"labels past O", '0', labels27 + "\r\n",
       "tonedex/0pats.ini:1: warning: 2 labels past choice O: no key names them, so the menu "
       "shows them without one and the command line cannot reach them\n"},
      {"actions past O", '0', "#*Pianos*Factory\r\n" + fields30 + "\r\n",
       "tonedex/0pats.ini:2: warning: an action for choices 1 to O, which the title does not "
       "offer: only the command line reaches it\n"
       "tonedex/0pats.ini:2: warning: an action for 5 choices past O, which the title does not "
       "offer: nothing reaches it, as no key names it\n"},
      {"labels and actions past O", '0', labels27 + "\r\n" + fields30 + "\r\n",
       "tonedex/0pats.ini:1: warning: 2 labels past choice O: no key names them, so the menu "
       "shows them without one and the command line cannot reach them\n"
       "tonedex/0pats.ini:2: warning: an action for 3 choices past O, which the title does not "
       "offer: nothing reaches it, as no key names it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tree for each case, or the Inifile of an earlier case under another key would add its
    // findings.
    TempDir root;
    const PatchDirs dirs(root);
    // Both patches are installed and in the collection, so that no warning about a missing patch
    // mixes with the one under test.
    dirs.InstalledPatch("acpiano.pat", "old");
    dirs.InstalledPatch("honky.pat", "old");
    dirs.CollectionPatch("ACPIANO.pat", "new");
    dirs.CollectionPatch("HONKY.pat", "new");
    WriteFile(dirs.tonedex + "/" + c.key + "pats.ini", c.file);
    // Repeated for each case, because the directories set before belong to the previous case's
    // tree.
    SetDirectories(dirs.collection, dirs.sound);
    std::string lines;
    for (const Finding& finding : CheckInifiles().findings) lines += FindingLine(finding) + "\n";
    EXPECT_EQ(lines, c.findings);
  }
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
  // A missing directory is only a warning, unlike one that exists but cannot be listed.
  EXPECT_EQ(result.exitCode, 0);
}

}  // namespace
