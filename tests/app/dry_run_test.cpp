// --dry-run: for a table of states and forms, the lines of the dry run are what the real run then
// does, patch by patch, and end with the same exit status; the dry run itself writes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/run.h"
#include "support/snapshot.h"

namespace {

constexpr long kOld = 600000000;
constexpr long kNew = 1000000000;

// The README's example menu, a menu that names ACPIANO on several lines (puts it back and installs
// it again) and holds an unsafe line, and P and Q.
void MakeExample(const PatchDirs& dirs) {
  dirs.Inifile('0',
               "#*Pianos*Factory pianos*Bright pianos*Soft pianos\n"
               "Grand*ACPIANO*BRIGHT*SOFT\n"
               "Honky-tonk*HONKY*_*/\n"
               "Electric*EPIANO1*GAMES\\EPBRIGHT\n");
  dirs.Inifile('1',
               "#*Twice*Originals*Bright then soft*Unsafe\n"
               "a*ACPIANO*BRIGHT*_\n"
               "b*ACPIANO*SOFT*..\\BRIGHT\n"
               "c*CELLO*SOFT*/\n"
               "d*ACPIANO*/\n"
               "e*ACPIANO*BRIGHT\n");
  dirs.Inifile('P', "#*Games\nx*ORGAN1\nx*HONKY\n");
  dirs.Inifile('Q', "#*Orbita\nx*STRINGS\n");
  for (const char* name : {"acpiano", "honky", "epiano1", "organ1", "strings"}) {
    WriteFileAt(dirs.midi + "/" + name + ".pat", std::string("old ") + name, kOld);
  }
  long stamp = kNew;
  for (const char* name : {"BRIGHT", "SOFT", "HONKY", "ORGAN1", "STRINGS", "ACPIANO"}) {
    WriteFileAt(dirs.collection + "/" + name + ".pat", std::string("new ") + name, stamp += 10);
  }
  MakeDirs(dirs.collection + "/Games");
  WriteFileAt(dirs.collection + "/Games/EpBright.pat", "new EPBRIGHT", stamp += 10);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string RightAligned(const std::string& name) {
  return name.size() >= 10 ? name : std::string(10 - name.size(), ' ') + name;
}

// The status lines that the real run writes for the dry run's lines, in the same order.
std::vector<std::string> StatusLinesOf(const std::vector<std::string>& dry) {
  std::vector<std::string> status;
  for (const std::string& line : dry) {
    std::istringstream words(line);
    std::string verb, first, as, second;
    words >> verb >> first >> as >> second;
    if (verb == "install") {
      const std::string source = first.substr(first.find_last_of("\\/") + 1);
      status.push_back("Copying: " + RightAligned(source) + "  ->" + RightAligned(second));
    } else if (verb == "restore") {
      status.push_back("Restoring: " + RightAligned(first));
    } else if (verb == "keep") {
      // The window's line leaves out the names in brackets.
      std::string why = line.substr(line.find(": ") + 2);
      why = why.substr(0, why.find(" ("));
      if (why == "backup directory is a file") why = "backup dir is a file";
      status.push_back("Kept " + first.substr(0, first.size() - 1) + ": " + why);
    } else if (verb == "skip" && line.ends_with(": unsafe name")) {
      status.push_back("Skipped: unsafe name " + first.substr(0, first.size() - 1));
    }
  }
  return status;
}

std::vector<std::string> StatusLinesWritten(const std::string& out) {
  std::vector<std::string> status;
  for (const std::string& line : Lines(out)) {
    for (const char* start : {"Copying: ", "Restoring: ", "Kept ", "Skipped: "}) {
      if (line.rfind(start, 0) == 0) status.push_back(line);
    }
  }
  return status;
}

// The backups the dry run says the real run leaves: those before, less the restored ones, plus
// the ones made first.
std::set<std::string> BackupsAfter(std::set<std::string> backups,
                                   const std::vector<std::string>& dry) {
  for (const std::string& line : dry) {
    std::istringstream words(line);
    std::string verb, first, as, second;
    words >> verb >> first >> as >> second;
    if (verb == "restore") backups.erase(first);
    if (verb == "install" && line.ends_with("(backup made first)")) backups.insert(second);
  }
  return backups;
}

std::set<std::string> Backups(const PatchDirs& dirs) {
  std::set<std::string> names;
  struct stat info {};
  if (stat(dirs.backup.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return names;
  for (std::string name : ListDir(dirs.backup)) {
    for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (name.ends_with(".PAT")) names.insert(name.substr(0, name.size() - 4));
  }
  return names;
}

struct State {
  const char* name;
  std::function<void(const PatchDirs&)> make;
};

const std::vector<State>& States() {
  static const std::vector<State> states = {
      {"fresh", [](const PatchDirs&) {}},
      {"after 0 1",
       [](const PatchDirs& d) {
         RunOnDirs(d, {"0", "1"});
       }},
      {"after S", [](const PatchDirs& d) { RunOnDirs(d, {"S"}); }},
      {"after S and a hand edit",
       [](const PatchDirs& d) {
         RunOnDirs(d, {"S"});
         WriteFileAt(d.midi + "/honky.pat", "edited by hand", kNew + 5);
       }},
      {"backup directory is a file", [](const PatchDirs& d) { WriteFile(d.backup, "x"); }},
      {"backup directory is a dangling link",
       [](const PatchDirs& d) { ::symlink("nowhere", d.backup.c_str()); }},
      // A restore renames the backup with its bits: a later install of it meets them.
      {"a read-only backup",
       [](const PatchDirs& d) {
         RunOnDirs(d, {"S"});
         ::chmod((d.backup + "/acpiano.pat").c_str(), 0444);
       }},
      {"a directory holds a backup's name",
       [](const PatchDirs& d) { MakeDirs(d.backup + "/honky.pat"); }},
      {"a directory holds a backup's name in another spelling",
       [](const PatchDirs& d) { MakeDirs(d.backup + "/ACPIANO.PAT"); }},
      {"two backups of ACPIANO",
       [](const PatchDirs& d) {
         MakeDirs(d.backup);
         WriteFileAt(d.backup + "/ACPIANO.pat", "first original", kOld);
         WriteFileAt(d.backup + "/acpiano.PAT", "second original", kOld + 2);
       }},
      {"backups without installed patches",
       [](const PatchDirs& d) {
         RunOnDirs(d, {"S"});
         ::unlink((d.midi + "/organ1.pat").c_str());
       }},
      // No write bit for anyone: read-only for root too, as DOS's read-only attribute was.
      {"a read-only installed patch",
       [](const PatchDirs& d) { ::chmod((d.midi + "/honky.pat").c_str(), 0444); }},
      // Kept from DOS on purpose: the already-installed check opens the patch for writing, so
      // a read-only patch stops the run even where it holds the collection patch already.
      {"a read-only patch that is installed already",
       [](const PatchDirs& d) {
         WriteFileAt(d.midi + "/honky.pat", "new HONKY", kNew + 30);
         ::chmod((d.midi + "/honky.pat").c_str(), 0444);
       }},
      {"no midi directory", [](const PatchDirs& d) { std::filesystem::remove_all(d.midi); }},
  };
  return states;
}

TEST(DryRunTest, TheDryRunSaysWhatTheRealRunThenDoes) {
  const std::vector<std::vector<std::string>> forms = {
      {"0", "1"}, {"0", "2"}, {"0", "0"}, {"1", "1"}, {"1", "2"}, {"1", "3"},
      {"S"},      {"R"},      {"P"},      {"q"},      {"0", "Z"}, {"X"}};
  for (const State& state : States()) {
    for (const std::vector<std::string>& form : forms) {
      SCOPED_TRACE(std::string(state.name) + ": " + form[0] +
                   (form.size() > 1 ? " " + form[1] : ""));
      TempDir root;
      const PatchDirs dirs(root);
      MakeExample(dirs);
      state.make(dirs);
      const TreeSnapshot before = Snapshot(root.path());
      const std::set<std::string> backupsBefore = Backups(dirs);

      std::vector<std::string> args = {"-n"};
      args.insert(args.end(), form.begin(), form.end());
      const ProcessResult dry = RunOnDirs(dirs, args);
      EXPECT_EQ(Snapshot(root.path()), before) << "the dry run wrote";
      const std::vector<std::string> planned = Lines(dry.out);

      const ProcessResult real = RunOnDirs(dirs, form);
      EXPECT_EQ(real.exitCode, dry.exitCode) << dry.out << real.err;
      // What the dry run says on standard error (a form that runs nothing) the run says too.
      EXPECT_NE(real.err.find(dry.err), std::string::npos) << dry.err;
      EXPECT_EQ(StatusLinesWritten(real.out), StatusLinesOf(planned)) << dry.out;
      if (real.exitCode == 0 || real.exitCode == 65) {
        EXPECT_EQ(Backups(dirs), BackupsAfter(backupsBefore, planned)) << dry.out;
      }
      // Run again, the dry run now agrees with the files the real run left.
      const ProcessResult again = RunOnDirs(dirs, args);
      const ProcessResult realAgain = RunOnDirs(dirs, form);
      EXPECT_EQ(StatusLinesWritten(realAgain.out), StatusLinesOf(Lines(again.out))) << again.out;
    }
  }
}

// What the lines look like, for one state and form each.
TEST(DryRunTest, LinesAndStatuses) {
  struct Case {
    const char* state;
    std::vector<std::string> form;
    std::string out;
    int exitCode;
  };
  const std::vector<Case> cases = {
      // A menu's line that names a patch that is not installed is its author's: it is listed.
      {"fresh",
       {"1", "1"},
       "make backup directory %/wavehome/midi/backup\n"
       "install BRIGHT as ACPIANO (backup made first)\n"
       "install SOFT as ACPIANO (backup exists)\n"
       "skip CELLO: not installed\n"
       "restore ACPIANO from backup\n"
       "install BRIGHT as ACPIANO (backup made first)\n"
       "3 to install, 1 to restore, 0 passed over, 0 already in place, 1 not installed\n",
       0},
      {"a read-only backup",
       {"1", "1"},
       "install BRIGHT as ACPIANO (backup exists)\n"
       "install SOFT as ACPIANO (backup exists)\n"
       "skip CELLO: not installed\n"
       "restore ACPIANO from backup\n"
       "stop: ACPIANO is read-only (error 5)\n",
       5},
      {"backup directory is a dangling link",
       {"0", "1"},
       "stop: backup directory %/wavehome/midi/backup cannot be made: a symbolic link to nowhere "
       "that leads nowhere stands there (error 5)\n",
       5},
      {"fresh",
       {"1", "2"},
       "make backup directory %/wavehome/midi/backup\n"
       "install ACPIANO as ACPIANO (backup made first)\n"
       "skip ..\\BRIGHT: unsafe name\n"
       "skip CELLO: no backup\n"
       "1 to install, 0 to restore, 1 passed over, 0 already in place, 1 with nothing to put in "
       "place\n",
       65},
      {"after S",
       {"Q"},
       "restore ORGAN1 from backup\nrestore HONKY from backup\nrestore STRINGS from backup\n"
       "0 to install, 3 to restore, 0 passed over, 0 already in place\n",
       0},
      // S passes over every collection patch without an installed namesake: only -v lists them.
      {"after S",
       {"S"},
       "skip ACPIANO: already installed\nskip HONKY: already installed\n"
       "skip ORGAN1: already installed\nskip STRINGS: already installed\n"
       "0 to install, 0 to restore, 0 passed over, 4 already in place, 2 not installed\n",
       0},
      {"after S",
       {"-v", "S"},
       "skip ACPIANO: already installed\nskip BRIGHT: not installed\n"
       "skip HONKY: already installed\nskip ORGAN1: already installed\n"
       "skip SOFT: not installed\nskip STRINGS: already installed\n"
       "0 to install, 0 to restore, 0 passed over, 4 already in place, 2 not installed\n",
       0},
      {"a directory holds a backup's name",
       {"0", "1"},
       "install BRIGHT as ACPIANO (backup made first)\n"
       "keep HONKY: backup name in use\n"
       "install GAMES\\EPBRIGHT as EPIANO1 (backup made first)\n"
       "2 to install, 0 to restore, 1 passed over, 0 already in place\n",
       65},
      {"a directory holds a backup's name in another spelling",
       {"0", "1"},
       "keep ACPIANO: backup name in use\n"
       "install HONKY as HONKY (backup made first)\n"
       "install GAMES\\EPBRIGHT as EPIANO1 (backup made first)\n"
       "2 to install, 0 to restore, 1 passed over, 0 already in place\n",
       65},
      {"two backups of ACPIANO",
       {"R"},
       "keep ACPIANO: two backups (ACPIANO.pat, acpiano.PAT)\n"
       "keep ACPIANO: two backups (ACPIANO.pat, acpiano.PAT)\n"
       "0 to install, 0 to restore, 2 passed over, 0 already in place\n",
       65},
      {"two backups of ACPIANO",
       {"0", "1"},
       "keep ACPIANO: two backups (ACPIANO.pat, acpiano.PAT)\n"
       "install HONKY as HONKY (backup made first)\n"
       "install GAMES\\EPBRIGHT as EPIANO1 (backup made first)\n"
       "2 to install, 0 to restore, 1 passed over, 0 already in place\n",
       65},
      {"a read-only installed patch",
       {"0", "1"},
       "make backup directory %/wavehome/midi/backup\n"
       "install BRIGHT as ACPIANO (backup made first)\n"
       "stop: HONKY is read-only (error 5)\n",
       5},
      {"a read-only patch that is installed already",
       {"S"},
       "make backup directory %/wavehome/midi/backup\n"
       "install ACPIANO as ACPIANO (backup made first)\n"
       "stop: HONKY is read-only (error 5)\n",
       5},
      {"no midi directory",
       {"S"},
       "stop: backup directory %/wavehome/midi/backup cannot be made (error 3)\n",
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " " + c.form[0]);
    TempDir root;
    const PatchDirs dirs(root);
    MakeExample(dirs);
    for (const State& state : States()) {
      if (state.name == std::string(c.state)) state.make(dirs);
    }
    std::vector<std::string> args = {"--dry-run"};
    args.insert(args.end(), c.form.begin(), c.form.end());
    const ProcessResult dry = RunOnDirs(dirs, args);
    std::string expected = c.out;
    for (size_t at; (at = expected.find('%')) != std::string::npos;) {
      expected.replace(at, 1, root.path());
    }
    EXPECT_EQ(dry.out, expected);
    EXPECT_EQ(dry.exitCode, c.exitCode);
  }
}

}  // namespace

namespace {

// A missing Inifile: standard error says where it was looked for and why, in the dry run as in the
// run; the line on standard output says only that it is not there.
TEST(DryRunTest, AMissingInifileIsToldAsTheRunTellsIt) {
  TempDir root;
  const PatchDirs dirs(root);
  MakeExample(dirs);
  const ProcessResult dry = RunOnDirs(dirs, {"-n", "7", "1"});
  EXPECT_EQ(dry.out, "make backup directory " + dirs.backup + "\nInifile 7pats.ini not found\n" +
                         "0 to install, 0 to restore, 0 passed over, 0 already in place\n");
  EXPECT_EQ(dry.err, "tlmenu: Inifile 7pats.ini not found: looked for " + dirs.tonedex +
                         "/7pats.ini: No such file or directory\n");
  const ProcessResult real = RunOnDirs(dirs, {"7", "1"});
  EXPECT_EQ(real.err, dry.err);
}

// ORBITA prepares for games first and then applies its own Inifile, also when the games' Inifile
// is missing: the dry run says both, in the run's order, and the run does what it said.
TEST(DryRunTest, OrbitaAppliesItsOwnInifileWhenTheGamesOneIsMissing) {
  TempDir root;
  const PatchDirs dirs(root);
  MakeDirs(dirs.backup);
  dirs.InstalledPatch("organ1.pat", "collection");
  WriteFile(dirs.backup + "/organ1.pat", "original organ1");
  dirs.Inifile('Q', "#*Orbita\nx*organ1\n");
  const ProcessResult dry = RunOnDirs(dirs, {"-n", "Q"});
  EXPECT_EQ(dry.out,
            "Inifile Ppats.ini not found\nrestore ORGAN1 from backup\n"
            "0 to install, 1 to restore, 0 passed over, 0 already in place\n");
  const ProcessResult real = RunOnDirs(dirs, {"Q"});
  EXPECT_EQ(real.exitCode, dry.exitCode);
  EXPECT_EQ(ReadFile(dirs.midi + "/organ1.pat"), "original organ1");
}

}  // namespace

namespace {

constexpr uid_t kNobody = 65534;

// The binary as the user nobody, for whom permission bits count (root reads and writes past them).
ProcessResult RunAsNobody(const PatchDirs& dirs, const std::vector<std::string>& args) {
  std::vector<std::string> command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                      "--clear-groups", TLMENU_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  return RunCommand(command, {{"TIMBREX", dirs.collection}, {"WAVEHOME", dirs.sound}});
}

// Where the run stops, the dry run stops at the same patch with the run's own reason: a directory
// under a name that a backup is put back to, a patch that the user may not read or write.
TEST(DryRunTest, AStopIsForeseenWithTheRunsReason) {
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to drop root with";
  struct Case {
    const char* state;
    std::function<void(const PatchDirs&)> make;
    bool asNobody;
    std::vector<std::string> form;
    std::string lastLine;
    std::string runSays;  // on standard error
  };
  const std::vector<Case> cases = {
      {"a directory at a backed-up patch's name",
       [](const PatchDirs& d) {
         RunOnDirs(d, {"S"});
         ::unlink((d.midi + "/honky.pat").c_str());
         MakeDirs(d.midi + "/honky.pat");
       },
       false,
       {"R"},
       "stop: HONKY is a directory (error 5)",
       "Is a directory"},
      {"a collection patch that the user may not read",
       [](const PatchDirs& d) { ::chmod((d.collection + "/BRIGHT.pat").c_str(), 0600); },
       true,
       {"0", "1"},
       "stop: BRIGHT cannot be read: Permission denied (error 5)",
       "Permission denied"},
      {"an installed patch of another user",
       [](const PatchDirs& d) { ::lchown((d.midi + "/acpiano.pat").c_str(), 0, 0); },
       true,
       {"0", "1"},
       "stop: ACPIANO cannot be written: Permission denied (error 5)",
       "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    TempDir root;
    ::chmod(root.path().c_str(), 0755);
    const PatchDirs dirs(root);
    MakeExample(dirs);
    if (c.asNobody) ChownTree(dirs.sound, kNobody);
    c.make(dirs);
    const auto run = [&](const std::vector<std::string>& args) {
      return c.asNobody ? RunAsNobody(dirs, args) : RunOnDirs(dirs, args);
    };
    std::vector<std::string> args = {"-n"};
    args.insert(args.end(), c.form.begin(), c.form.end());
    const ProcessResult dry = run(args);
    const std::vector<std::string> lines = Lines(dry.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.lastLine) << dry.out << dry.err;
    EXPECT_EQ(dry.exitCode, 5);
    const ProcessResult real = run(c.form);
    EXPECT_EQ(real.exitCode, 5) << real.out;
    EXPECT_NE(real.err.find(c.runSays), std::string::npos) << real.err;
  }
}

}  // namespace
