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
// arguments it does not take is one too, and so is an option of the looking forms after a form.
// Neither reads the environment or makes the backup directory.
TEST(OptionsTest, UsageErrorsEndWith64AndTouchNothing) {
  TempDir root;
  const PatchDirs dirs(root);
  dirs.Inifile('0', "#*Pianos*Factory*Bright\nGrand*ACPIANO*BRIGHT\n");
  dirs.Inifile('-', "#*Dash\nx*ACPIANO*BRIGHT\n");
  dirs.CollectionPatch("BRIGHT.pat", "new");
  dirs.InstalledPatch("acpiano.pat", "old");
  const TreeSnapshot before = Snapshot(root.path());
  struct Case {
    std::vector<std::string> args;
    std::string fault;  // the line before the usage
  };
  const std::vector<Case> cases = {
      {{"-x"}, "unknown option -x"},
      {{"-x", "1"}, "unknown option -x"},
      {{"-"}, "unknown option -"},
      {{"--dry-run"}, "--dry-run needs a form, as in --dry-run S"},
      {{"-n"}, "-n needs a form, as in -n S"},
      {{"-n", "0", "1", "-x"}, "-n cannot take 0 1 -x"},
      {{"-n", "-x"}, "-n cannot take -x"},
      {{"--dry-run -n S"}, "--dry-run cannot take -n S"},
      {{"--help", "x"}, "--help cannot take x"},
      {{"--version 2"}, "--version cannot take 2"},
      {{"--json"}, "--json goes after --status, -n or --check"},
      {{"-v", "S"}, "-v goes after -n"},
      // After a form that runs, an option of ours is no stray word to pass over.
      {{"0", "1", "-v"}, "-v goes after -n"},
      {{"S --verbose"}, "--verbose goes after -n"},
      {{"0", "1", "--json"}, "--json goes after --status, -n or --check"},
      // The dry run's own options, each once; --check takes only --json.
      {{"-n", "S", "-v", "--verbose"}, "-n cannot take S -v --verbose"},
      {{"-n", "--json", "S", "--json"}, "-n cannot take --json S --json"},
      {{"-n", "--json"}, "-n cannot take --json"},
      {{"--check", "-v"}, "--check cannot take -v"},
      {{"--nonsense", "S"}, "unknown option --nonsense"},
      // A key of no menu is told as such, whatever else it is.
      {{"--status", "Z"}, "Z is not a menu key: keys are 0-9 and A-O"},
      {{"--status", "p"}, "p is not a menu key: keys are 0-9 and A-O"},
      {{"--status", "00", "--json"}, "00 is not a menu key: keys are 0-9 and A-O"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    const ProcessResult result =
        RunBinary(c.args, {{"TIMBREX", dirs.collection}, {"WAVEHOME", dirs.sound}});
    EXPECT_EQ(result.exitCode, 64);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("tlmenu: " + c.fault + "\nUsage: tlmenu", 0), 0u) << result.err;
    EXPECT_EQ(Snapshot(root.path()), before);
  }
}

}  // namespace
