// The forms that only look (--status, --dry-run, --check): they write nothing whatever the state,
// as root on writable directories where any write would succeed and on a read-only bind mount;
// and every exit status they give from the command line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/run.h"
#include "support/snapshot.h"

namespace {

constexpr long kOld = 600000000;
constexpr long kNew = 1000000000;

void MakeExample(const PatchDirs& dirs) {
  dirs.Inifile('0',
               "#*Pianos*Factory pianos*Bright pianos*Soft pianos\n"
               "Grand*ACPIANO*BRIGHT*SOFT\n"
               "Honky-tonk*HONKY*_*/\n"
               "Unsafe*..\\X*_\n");
  dirs.Inifile('P', "#*Games\nx*HONKY\n");
  dirs.Inifile('Q', "#*Orbita\nx*ACPIANO\n");
  WriteFileAt(dirs.midi + "/acpiano.pat", "old acpiano", kOld);
  WriteFileAt(dirs.midi + "/honky.pat", "old honky", kOld);
  WriteFileAt(dirs.collection + "/BRIGHT.pat", "new BRIGHT", kNew);
  WriteFileAt(dirs.collection + "/SOFT.pat", "new SOFT", kNew + 10);
  WriteFileAt(dirs.collection + "/HONKY.pat", "new HONKY", kNew + 20);
}

const std::vector<std::vector<std::string>>& LookingForms() {
  static const std::vector<std::vector<std::string>> forms = {
      {"--status"},      {"--status", "0"}, {"--status", "--json"},
      {"--check"},       {"-n", "0", "1"},  {"-n", "0", "0"},
      {"-n", "S"},       {"-n", "R"},       {"-n", "P"},
      {"--dry-run", "Q"}};
  return forms;
}

struct State {
  const char* name;
  std::function<void(const PatchDirs&)> make;
};

const std::vector<State>& States() {
  static const std::vector<State> states = {
      {"fresh, no backup directory", [](const PatchDirs&) {}},
      {"after 0 1",
       [](const PatchDirs& d) {
         RunOnDirs(d, {"0", "1"});
       }},
      {"a stale temporary beside the patches",
       [](const PatchDirs& d) {
         RunOnDirs(d, {"0", "1"});
         WriteFile(d.midi + "/.tlmenu.999999.honky.pat", "left by a run that died");
       }},
  };
  return states;
}

std::string Shown(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += arg + " ";
  return text;
}

// Root could write anything here: a form that wrote, made the backup directory, took a lock file
// or swept the stale temporary would show in the snapshot.
TEST(ReadOnlyFormsTest, NoFormWritesOnWritableDirectories) {
  for (const State& state : States()) {
    TempDir root;
    const PatchDirs dirs(root);
    MakeExample(dirs);
    state.make(dirs);
    for (const std::vector<std::string>& form : LookingForms()) {
      SCOPED_TRACE(std::string(state.name) + ": " + Shown(form));
      const TreeSnapshot before = Snapshot(root.path());
      const ProcessResult result = RunOnDirs(dirs, form);
      EXPECT_NE(result.out, "");
      EXPECT_EQ(Snapshot(root.path()), before);
    }
  }
}

// On a read-only mount the forms answer as on a writable one, and a dry run foresees the stop
// that the real run then meets.
TEST(ReadOnlyFormsTest, TheFormsWorkOnAReadOnlyMount) {
  for (const State& state : States()) {
    SCOPED_TRACE(state.name);
    TempDir root;
    const PatchDirs dirs(root);
    MakeExample(dirs);
    state.make(dirs);
    std::vector<ProcessResult> writable;
    for (const std::vector<std::string>& form : LookingForms()) {
      writable.push_back(RunOnDirs(dirs, form));
    }
    ReadOnlyMount mount(root.path());
    if (!mount.mounted) GTEST_SKIP() << mount.why;
    const TreeSnapshot before = Snapshot(root.path());
    for (size_t i = 0; i < LookingForms().size(); ++i) {
      const std::vector<std::string>& form = LookingForms()[i];
      SCOPED_TRACE(Shown(form));
      const ProcessResult result = RunOnDirs(dirs, form);
      EXPECT_EQ(Snapshot(root.path()), before);
      EXPECT_EQ(result.err, "");
      if (form[0] == "--status" || form[0] == "--check") {
        EXPECT_EQ(result.out, writable[i].out);
        EXPECT_EQ(result.exitCode, writable[i].exitCode);
        continue;
      }
      // Anything the run would write meets the read-only file system (150).
      const std::vector<std::string> real(form.begin() + 1, form.end());
      const ProcessResult run = RunOnDirs(dirs, real);
      EXPECT_EQ(run.exitCode, result.exitCode) << result.out << run.err;
      if (result.exitCode == 150) {
        EXPECT_NE(result.out.find("(error 150)\n"), std::string::npos) << result.out;
      }
    }
  }
}

// Every exit status these forms give, from the command line.
TEST(ReadOnlyFormsTest, EveryExitStatus) {
  TempDir root;
  const PatchDirs dirs(root);
  MakeExample(dirs);
  TempDir noMidi;
  const PatchDirs bare(noMidi);
  std::filesystem::remove_all(bare.midi);
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int exitCode;
    std::string err;  // the start of standard error
  };
  const std::map<std::string, std::string> normal = {{"TIMBREX", dirs.collection},
                                                     {"WAVEHOME", dirs.sound}};
  const std::vector<Case> cases = {
      {{"--status"}, normal, 0, ""},
      {{"-n", "0", "2"}, normal, 0, ""},
      {{"--check"}, {{"TIMBREX", bare.collection}, {"WAVEHOME", bare.sound}}, 0, ""},
      {{"--status"}, {{"TIMBREX", ""}, {"WAVEHOME", dirs.sound}}, 1, "tlmenu: TIMBREX"},
      {{"--check"}, {{"TIMBREX", dirs.midi + "/acpiano.pat"}}, 1, "tlmenu: TIMBREX"},
      {{"-n", "S"},
       {{"TIMBREX", root / "nowhere"}},
       1,
       "tlmenu: TIMBREX names \"" + root / "nowhere" + "\", which does not exist\n"},
      // A restore needs no collection, as the run of R needs none.
      {{"-n", "R"}, {{"TIMBREX", root / "nowhere"}, {"WAVEHOME", dirs.sound}}, 0, ""},
      {{"--status"},
       {{"TIMBREX", dirs.collection}, {"WAVEHOME", ""}},
       3,
       "tlmenu: WAVEHOME is not set, so the sound card's patches are taken from /midi\n"},
      {{"--status"},
       {{"TIMBREX", bare.collection}, {"WAVEHOME", bare.sound}},
       3,
       "tlmenu: no sound card patches: " + bare.midi},
      {{"-n", "S"}, {{"TIMBREX", bare.collection}, {"WAVEHOME", bare.sound}}, 3, ""},
      {{"--status", "0", "1"}, normal, 64, "tlmenu: --status cannot take 0 1\nUsage: tlmenu"},
      {{"--check", "0"}, normal, 64, "tlmenu: --check cannot take 0\nUsage: tlmenu"},
      {{"--status", "--json", "--json"},
       normal,
       64,
       "tlmenu: --status cannot take --json --json\nUsage: tlmenu"},
      {{"-n", "0", "1"}, normal, 65, ""},
      {{"--check"}, normal, 65, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    const ProcessResult result = RunBinary(c.args, c.env);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
  }
}

// --status of a menu key that the collection has no menu of is an error of its own: one line, no
// usage (the command line was right) and no report, in text or JSON.
TEST(ReadOnlyFormsTest, TheStatusOfAMenuThatIsNotThereIsAnError) {
  TempDir root;
  const PatchDirs dirs(root);
  MakeExample(dirs);
  dirs.Inifile('5', "#*Never shown*One\nx*ACPIANO*BRIGHT\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--status", "5"}, {"--status", "1", "--json"}}) {
    SCOPED_TRACE(Shown(args));
    const ProcessResult result = RunOnDirs(dirs, args);
    EXPECT_EQ(result.exitCode, 64);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "tlmenu: no menu of key " + args[1] +
                              " in this collection: the menus end before it\n");
  }
  EXPECT_EQ(RunOnDirs(dirs, {"--status", "0"}).exitCode, 0);
}

}  // namespace

namespace {

// An answer that cannot be written (standard output on a full disk) is no answer: the form, or
// --help and --version, ends as a failed write does, saying so, whatever it found.
TEST(ReadOnlyFormsTest, AnAnswerThatCannotBeWrittenIsAnError) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full to write to";
  TempDir root;
  const PatchDirs dirs(root);
  MakeExample(dirs);
  std::vector<std::vector<std::string>> forms = LookingForms();
  forms.push_back({"--help"});
  forms.push_back({"--version"});
  for (const std::vector<std::string>& form : forms) {
    SCOPED_TRACE(Shown(form));
    std::vector<std::string> command = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full",
                                        TLMENU_BINARY};
    command.insert(command.end(), form.begin(), form.end());
    const ProcessResult result =
        RunCommand(command, {{"TIMBREX", dirs.collection}, {"WAVEHOME", dirs.sound}});
    EXPECT_EQ(result.exitCode, 101);
    EXPECT_NE(result.err.find("tlmenu: write standard output: No space left on device\n"),
              std::string::npos)
        << result.err;
  }
}

// The same for a run's log (tlmenu 0 1 > log on a full disk): the run does its work, since no
// patch may be left half done, and then says the log is lost. An answer longer than stdio's
// buffer (a long --status) gives the full disk's number too, not that of a later failed flush.
TEST(ReadOnlyFormsTest, ALogThatCannotBeWrittenIsAnError) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full to write to";
  TempDir root;
  const PatchDirs dirs(root);
  MakeExample(dirs);
  MakeDirs(dirs.backup);
  for (int i = 0; i < 400; ++i) {
    WriteFile(dirs.midi + "/PATCH" + std::to_string(i) + ".pat", "x");
    WriteFile(dirs.backup + "/PATCH" + std::to_string(i) + ".pat", "x");
  }
  ASSERT_GT(RunOnDirs(dirs, {"--status"}).out.size(), 8192u);
  struct Case {
    std::vector<std::string> form;
    std::string acpiano;  // what the installed ACPIANO holds afterwards
  };
  const std::vector<Case> cases = {
      {{"--status"}, "old acpiano"}, {{"0", "1"}, "new BRIGHT"}, {{"0", "0"}, "old acpiano"},
      {{"S"}, "old acpiano"},        {{"R"}, "old acpiano"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.form));
    std::vector<std::string> command = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full",
                                        TLMENU_BINARY};
    command.insert(command.end(), c.form.begin(), c.form.end());
    const ProcessResult result =
        RunCommand(command, {{"TIMBREX", dirs.collection}, {"WAVEHOME", dirs.sound}});
    EXPECT_EQ(result.exitCode, 101);
    EXPECT_NE(result.err.find("tlmenu: write standard output: No space left on device\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(ReadFile(dirs.midi + "/acpiano.pat"), c.acpiano);
  }
}

}  // namespace
