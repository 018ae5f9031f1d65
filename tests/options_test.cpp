// The options from the command line: what is a usage error, and that a usage error touches
// nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/run.h"
#include "support/snapshot.h"

namespace {

// A first argument that begins with "-" is one of the options or a usage error; an option with
// arguments it does not take is one too. Neither reads the environment or makes the backup
// directory.
TEST(OptionsTest, UsageErrorsEndWith64AndTouchNothing) {
  TempDir root;
  const PatchDirs dirs(root);
  dirs.Inifile('0', "#*Pianos*Factory*Bright\nGrand*ACPIANO*BRIGHT\n");
  dirs.Inifile('-', "#*Dash\nx*ACPIANO*BRIGHT\n");
  dirs.CollectionPatch("BRIGHT.pat", "new");
  dirs.InstalledPatch("acpiano.pat", "old");
  const TreeSnapshot before = Snapshot(root.path());
  const std::vector<std::vector<std::string>> cases = {
      {"-x"},          {"-x", "1"},           {"-"},        {"--dry-run"},
      {"-n"},          {"-n", "0", "1", "2"}, {"-n", "-x"}, {"--dry-run -n S"},
      {"--help", "x"}, {"--version 2"},       {"--json"},   {"--nonsense", "S"},
  };
  for (const std::vector<std::string>& args : cases) {
    std::string shown;
    for (const std::string& arg : args) shown += arg + " ";
    SCOPED_TRACE(shown);
    const ProcessResult result =
        RunBinary(args, {{"TIMBREX", dirs.collection}, {"WAVEHOME", dirs.sound}});
    EXPECT_EQ(result.exitCode, 64);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("Usage: tlmenu", 0), 0u) << result.err;
    EXPECT_EQ(Snapshot(root.path()), before);
  }
}

}  // namespace
