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

TEST(InteractiveStream, EmptyInputLeavesAtOnce) {
  TempDir root;
  PatchDirs dirs(root);
  const ProcessResult result =
      RunBinary({}, {{"TIMBREX", dirs.collection}, {"WAVEHOME", dirs.sound}}, "");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.out.find("X - Exit"), std::string::npos) << result.out;
}

}  // namespace
