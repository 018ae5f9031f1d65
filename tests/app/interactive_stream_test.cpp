// The interactive program driven through its plain stream console: keys come from standard input
// and the end of the input reads as Esc, so a pipe of keys runs a choice and the program ends.
#include <gtest/gtest.h>

#include "support/fixture.h"
#include "support/run.h"

namespace {

TEST(InteractiveStream, PipedKeysApplyAChoiceAndTheEndOfInputLeaves) {
  TempDir root;
  PatchDirs dirs(root);
  dirs.Inifile('0',
               "#*Pianos*Factory pianos*Bright pianos\n"
               "Grand*ACPIANO*BRIGHT\n");
  dirs.CollectionPatch("BRIGHT.pat", "bright piano");
  dirs.InstalledPatch("ACPIANO.pat", "factory piano");
  SetMtime(dirs.collection + "/BRIGHT.pat", 1100000000, 123456789);

  const ProcessResult result =
      RunBinary({}, {{"TIMBREX", dirs.collection}, {"WAVEHOME", dirs.sound}, {"LANG", "C"}}, "01");
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(ReadFile(dirs.midi + "/ACPIANO.pat"), "bright piano");
  EXPECT_EQ(ReadFile(dirs.backup + "/ACPIANO.pat"), "factory piano");
  const timespec stamp = Mtime(dirs.midi + "/ACPIANO.pat");
  EXPECT_EQ(stamp.tv_sec, 1100000000);
  EXPECT_EQ(stamp.tv_nsec, 123456789);
  // The menus and the status line came out as plain lines, without escape sequences.
  EXPECT_NE(result.out.find("Timbrex Lite Menu"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("0 - Pianos"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Copying:     BRIGHT  ->   ACPIANO"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
}

// The stream console's lines stay where they are: a patch passed over is told and the menu goes
// on without waiting for a key, so the R piped after choice 1 restores.
TEST(InteractiveStream, PassedOverPatchesDoNotWaitForAKey) {
  TempDir root;
  PatchDirs dirs(root);
  dirs.Inifile('0', "#*Pianos*Factory pianos\nx*..\\secret*_\n");
  MakeDirs(dirs.backup);
  dirs.InstalledPatch("acpiano.pat", "bright piano");
  WriteFile(dirs.backup + "/acpiano.pat", "factory piano");
  const ProcessResult result =
      RunBinary({}, {{"TIMBREX", dirs.collection}, {"WAVEHOME", dirs.sound}, {"LANG", "C"}}, "00R");
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(ReadFile(dirs.midi + "/acpiano.pat"), "factory piano");
  EXPECT_EQ(result.out.find("not changed"), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("tlmenu: tonedex/0pats.ini:2: unsafe name ..\\secret, passed over\n"),
            std::string::npos)
      << result.err;
}

// Each move of the highlight paints its rows again; a log shows a row once for each time the
// menu is drawn, not once more for each paint.
TEST(InteractiveStream, AHighlightedRowComesOutOncePerDrawing) {
  TempDir root;
  PatchDirs dirs(root);
  dirs.Inifile('0', "#*Pianos*Factory pianos*Bright pianos\n");
  const ProcessResult result =
      RunBinary({}, {{"TIMBREX", dirs.collection}, {"WAVEHOME", dirs.sound}, {"LANG", "C"}}, "0xx");
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  const auto count = [&](const std::string& text) {
    int n = 0;
    for (size_t at = result.out.find(text); at != std::string::npos;
         at = result.out.find(text, at + 1)) {
      ++n;
    }
    return n;
  };
  // The main menu before the submenu and after it, the submenu once.
  EXPECT_EQ(count("0 - Pianos"), 2) << result.out;
  EXPECT_EQ(count("0 - Factory pianos"), 1) << result.out;
  EXPECT_EQ(count("Timbrex Lite Menu"), 2) << result.out;
}

TEST(InteractiveStream, EmptyInputLeavesAtOnce) {
  TempDir root;
  PatchDirs dirs(root);
  const ProcessResult result =
      RunBinary({}, {{"TIMBREX", dirs.collection}, {"WAVEHOME", dirs.sound}}, "");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.out.find("X - Exit"), std::string::npos) << result.out;
}

}  // namespace
