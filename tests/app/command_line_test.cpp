// Every command-line form from end to end, through the program's own entry: the real binary on
// its stream console, or RunProgram on the headless console where the two-second pause of a
// missing Inifile would otherwise be waited out.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/startup.h"
#include "core/places.h"
#include "platform/console/headless.h"
#include "platform/files/system_calls.h"
#include "support/call_recorder.h"
#include "support/capture.h"
#include "support/fixture.h"
#include "support/observed_run.h"
#include "support/run.h"

namespace {

constexpr long kOld = 600000000;   // the installed patches, 1989
constexpr long kNew = 1000000000;  // the collection, 2001

struct Patch {
  std::string contents;
  long seconds = 0;
  bool operator==(const Patch&) const = default;
};
using PatchState = std::map<std::string, Patch>;  // "midi/NAME" and "backup/NAME"

std::ostream& operator<<(std::ostream& out, const Patch& patch) {
  return out << "'" << patch.contents << "' at " << patch.seconds;
}

// The collection of the README's example: menu 0 with three choices, installed patches spelled in
// lower case on disk and a collection subdirectory in mixed case, and the Inifiles of P and Q.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dirs.Inifile('0', kExampleMenu);
    dirs.Inifile('P', "#*Games\nx*organ1\n");
    dirs.Inifile('Q', "#*Orbita\nx*strings\n");
    for (const char* name : {"acpiano", "honky", "epiano1", "organ1", "strings"}) {
      Put(dirs.midi + "/" + name + ".pat", std::string("old ") + name, kOld);
    }
    // Each collection patch has a stamp of its own, so that no two count as the same patch.
    long stamp = kNew;
    for (const char* name : {"BRIGHT", "SOFT", "HONKY", "ORGAN1", "STRINGS"}) {
      Put(dirs.collection + "/" + name + ".pat", std::string("new ") + name, stamp);
      stamps[name] = stamp;
      stamp += 10;
    }
    MakeDirs(dirs.collection + "/Games");
    Put(dirs.collection + "/Games/EpBright.pat", "new EPBRIGHT", stamp);
    stamps["EPBRIGHT"] = stamp;
    original = State();
  }

  static void Put(const std::string& path, const std::string& contents, long seconds) {
    WriteFile(path, contents);
    SetMtime(path, seconds);
  }

  PatchState State() const {
    PatchState state;
    for (const auto& [place, dir] : {std::pair{"midi/", dirs.midi}, {"backup/", dirs.backup}}) {
      for (const std::string& name : ListDir(dir)) {
        if (name == "backup") continue;
        state[place + name] = {ReadFile(dir + "/" + name), Mtime(dir + "/" + name).tv_sec};
      }
    }
    return state;
  }

  ProcessResult Run(const std::vector<std::string>& args) const {
    return RunBinary(args, {{"TIMBREX", dirs.collection}, {"WAVEHOME", dirs.sound}});
  }

  // The original state with some patches changed: "midi/x" to a collection patch, "backup/x" as
  // the original, or removed.
  PatchState With(const std::map<std::string, std::string>& changes) const {
    PatchState state = original;
    for (const auto& [key, what] : changes) {
      const std::string name = key.substr(key.find('/') + 1);
      if (what == "gone") {
        state.erase(key);
      } else if (what == "original") {
        state[key] = original.at("midi/" + name);
      } else {
        state[key] = {"new " + what, stamps.at(what)};
      }
    }
    return state;
  }

  TempDir root;
  PatchDirs dirs{root};
  PatchState original;
  std::map<std::string, long> stamps;  // of the collection patches
};

// One menu's choices in turn: each install backs the installed patch up the first time only and
// gives it the collection patch's contents and stamp; each restore brings the original back.
TEST_F(CommandLineTest, MenuChoicesInstallAndRestore) {
  struct Step {
    std::vector<std::string> args;
    PatchState expected;
    std::string shown;  // a status line the run wrote
  };
  const std::vector<Step> steps = {
      {{"0", "1"},
       With({{"midi/acpiano.pat", "BRIGHT"},
             {"backup/acpiano.pat", "original"},
             {"midi/honky.pat", "HONKY"},
             {"backup/honky.pat", "original"},
             {"midi/epiano1.pat", "EPBRIGHT"},
             {"backup/epiano1.pat", "original"}}),
       "Copying:   EPBRIGHT  ->   EPIANO1"},
      // A second install over the same patch leaves its backup as it was.
      {{"0", "2"},
       With({{"midi/acpiano.pat", "SOFT"},
             {"backup/acpiano.pat", "original"},
             {"midi/epiano1.pat", "EPBRIGHT"},
             {"backup/epiano1.pat", "original"}}),
       "Restoring:      HONKY"},
      {{"0", "0"}, original, "Restoring:    EPIANO1"},
      {{"0", "0"}, original, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args[0] + " " + step.args[1]);
    const ProcessResult result = Run(step.args);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(State(), step.expected);
    if (step.shown.empty()) {
      EXPECT_EQ(result.out.find("ing:"), std::string::npos) << result.out;
    } else {
      EXPECT_NE(result.out.find(step.shown + "\n"), std::string::npos) << result.out;
    }
  }
}

TEST_F(CommandLineTest, InstallAllAndRestoreAllEachTwice) {
  const PatchState installed = With({{"midi/honky.pat", "HONKY"},
                                     {"backup/honky.pat", "original"},
                                     {"midi/organ1.pat", "ORGAN1"},
                                     {"backup/organ1.pat", "original"},
                                     {"midi/strings.pat", "STRINGS"},
                                     {"backup/strings.pat", "original"}});
  struct Step {
    const char* arg;
    const PatchState& expected;
    bool works;  // whether the run has anything to do
  };
  const std::vector<Step> steps = {{"S", installed, true},
                                   {"s", installed, false},
                                   {"R", original, true},
                                   {"r", original, false}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.arg);
    const ProcessResult result = Run({step.arg});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(State(), step.expected);
    EXPECT_EQ(result.out.find("ing:") != std::string::npos, step.works) << result.out;
    EXPECT_NE(result.out.find("PROCESSING PATCH FILES"), std::string::npos);
  }
}

TEST_F(CommandLineTest, ThePreparationsRestoreTheirInifilesPatches) {
  ASSERT_EQ(Run({"S"}).exitCode, 0);
  const PatchState installed = State();
  ASSERT_EQ(Run({"P"}).exitCode, 0);
  PatchState expected = installed;
  expected["midi/organ1.pat"] = original.at("midi/organ1.pat");
  expected.erase("backup/organ1.pat");
  EXPECT_EQ(State(), expected);

  ASSERT_EQ(Run({"S"}).exitCode, 0);
  ASSERT_EQ(Run({"Q"}).exitCode, 0);
  expected["midi/strings.pat"] = original.at("midi/strings.pat");
  expected.erase("backup/strings.pat");
  EXPECT_EQ(State(), expected);
}

// On the headless console, where the pause advances a clock: the Inifile error stands in its
// window at the end of the run, the run still ends with 0, and the preparation for ORBITA goes on
// with the Inifile of Q when that of P is missing.
TEST_F(CommandLineTest, AMissingInifileIsReportedAndTheRunEndsNormally) {
  ::remove((dirs.tonedex + "/Ppats.ini").c_str());
  const std::string tonedex = dirs.tonedex + "/";
  struct Case {
    std::vector<std::string> args;
    std::string row12;
    long clock;
    PatchState expected;
    std::string told;     // standard error: where it looked and why
    bool denied = false;  // looking at the 7pats.ini is refused
  };
  const std::vector<Case> cases = {
      {{"7", "1"},
       "║ ERROR: Inifile 7pats.ini not found ! ║",
       2000,
       original,
       "tlmenu: Inifile 7pats.ini not found: looked for " + tonedex +
           "7pats.ini: No such file or directory\n"},
      {{"7", "1"},
       "║ ERROR: Inifile 7pats.ini not found ! ║",
       2000,
       original,
       "tlmenu: Inifile 7pats.ini not found: looked for " + tonedex +
           "7pats.ini: Permission denied\n",
       true},
      {{"x", "1"},
       "║ ERROR: Inifile Xpats.ini not found ! ║",
       2000,
       original,
       "tlmenu: Inifile Xpats.ini not found: looked for " + tonedex +
           "Xpats.ini: No such file or directory\n"},
      // A wildcard would make the Inifile's path a search pattern that finds another menu's file.
      {{"*", "1"},
       "║ ERROR: Inifile *pats.ini not found ! ║",
       2000,
       original,
       "tlmenu: Inifile *pats.ini not found: \"*\" is no menu key\n"},
      {{"?", "1"},
       "║ ERROR: Inifile ?pats.ini not found ! ║",
       2000,
       original,
       "tlmenu: Inifile ?pats.ini not found: \"?\" is no menu key\n"},
      {{"P"},
       "║ ERROR: Inifile Ppats.ini not found ! ║",
       2000,
       original,
       "tlmenu: Inifile Ppats.ini not found: looked for " + tonedex +
           "Ppats.ini: No such file or directory\n"},
      {{"Q"},
       "║ Restoring:    STRINGS                ║",
       2000,
       With({}),
       "tlmenu: Inifile Ppats.ini not found: looked for " + tonedex +
           "Ppats.ini: No such file or directory\n"},
  };
  MakeDirs(dirs.backup);
  WriteFile(dirs.backup + "/strings.pat", "backup of strings");
  SetMtime(dirs.backup + "/strings.pat", kOld);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.denied ? " denied" : ""));
    PatchState before = State();
    ObservedRun run;
    const Stop stop = CaptureStop([&] {
      CallRecorder recorder;
      if (c.denied)
        recorder.Fail(CallFault::On("fstatat").PathHolds("tonedex/7pats").Error(EACCES));
      run = RunObserved(c.args, &dirs.collection, &dirs.sound);
    });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.WrittenText(12, 10, 49), c.row12);
    EXPECT_EQ(run.clockAtEnd, c.clock);
    EXPECT_EQ(stop.err, c.told);
    if (c.args[0] == "Q") {
      before["midi/strings.pat"] = {"backup of strings", kOld};
      before.erase("backup/strings.pat");
    }
    EXPECT_EQ(State(), before);
  }
}

// A listing that a whole-set operation walks and that cannot be read (an I/O error, no right to
// read it) is a run-time error stop naming the directory, not "no files" and a normal end. The
// search for one patch's own backup keeps its rule: anything but found or no more files refuses
// that patch.
TEST_F(CommandLineTest, AWholeSetListingThatFailsStopsTheRun) {
  MakeDirs(dirs.backup);
  WriteFile(dirs.backup + "/strings.pat", "backup of strings");
  // Spelled otherwise than the menu's key asks, so the start reads the listing of tonedex/.
  ::rename((dirs.tonedex + "/0pats.ini").c_str(), (dirs.tonedex + "/0PATS.INI").c_str());
  char resolved[PATH_MAX];
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string dir;
    int entriesFirst;
    bool opening;
    int err;
    int status;
  };
  const std::vector<Case> cases = {
      {"S: the collection's listing", {"S"}, dirs.collection, 0, false, EIO, 152},
      {"S: the listing fails midway", {"S"}, dirs.collection, 3, false, EIO, 152},
      {"S: the collection cannot be listed", {"S"}, dirs.collection, 0, true, EACCES, 5},
      {"R: the backups' listing", {"R"}, dirs.backup, 0, false, EIO, 152},
      {"start: the Inifiles' listing", {"Q"}, dirs.tonedex, 0, false, EIO, 152},
  };
  const PatchState before = State();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(realpath(c.dir.c_str(), resolved), nullptr);
    const std::string spoiledDirectory = resolved;
    int status = -1;
    const Stop stop = CaptureStop([&] {
      CallRecorder recorder;
      if (c.opening) {
        recorder.Fail(
            CallFault::On("openat").PathIs(spoiledDirectory).FlagsHold(O_DIRECTORY).Error(c.err));
      } else {
        recorder.Fail(CallFault::On("readdir")
                          .PathIs(spoiledDirectory)
                          .From(c.entriesFirst + 1)
                          .Error(c.err));
      }
      status = RunInProcess(c.args, &dirs.collection, &dirs.sound);
    });
    EXPECT_EQ(status, c.status);
    EXPECT_NE(
        stop.err.find("tlmenu: list " + spoiledDirectory + ": " + std::strerror(c.err) + "\n"),
        std::string::npos)
        << stop.err;
    EXPECT_EQ(State(), before);
  }
}

// A sound directory so deep that the backup's path is longer than the system takes: the patch is
// refused for that, with the path, and the run ends as a run with refusals does.
TEST(CommandLineStatus, APathTooLongIsRefusedWithThePath) {
  TempDir root;
  PatchDirs dirs{root};
  // midi/honky.pat fits in the 4095 characters that a path may have; midi/backup/honky.pat not.
  std::string sound = root.path();
  while (sound.size() < 4078)
    sound += "/" + std::string(std::min<size_t>(200, 4078 - sound.size() - 1), 'w');
  MakeDirs(sound + "/midi");
  WriteFile(sound + "/midi/honky.pat", "old honky");
  SetMtime(sound + "/midi/honky.pat", kOld);
  dirs.CollectionPatch("HONKY.pat", "new honky");
  const ProcessResult result =
      RunBinary({"S"}, {{"TIMBREX", dirs.collection}, {"WAVEHOME", sound}});
  EXPECT_EQ(result.exitCode, 65) << result.err;
  EXPECT_EQ(ReadFile(sound + "/midi/honky.pat"), "old honky");
  EXPECT_NE(result.out.find("Kept HONKY: path too long"), std::string::npos) << result.out;
  const std::string backup = sound + "/midi/backup/honky.pat";
  EXPECT_NE(result.err.find("tlmenu: HONKY kept: path too long (" + std::to_string(backup.size()) +
                            " characters): " + backup + ", passed over\n"),
            std::string::npos)
      << result.err;
}

// A backup directory that is there but that the run cannot open, and so cannot lock (mode 0333
// for an ordinary user: backups could still be linked into it and renamed out of it), stops the
// run with the reason before anything changes: without the lock a second run would not wait for
// this one. Run as nobody when the test runs as root, who opens it whatever its bits.
TEST_F(CommandLineTest, ABackupDirectoryThatCannotBeLockedStopsTheRun) {
  MakeDirs(dirs.backup);
  std::vector<std::string> command = {TLMENU_BINARY, "S"};
  if (::getuid() == 0) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to drop root with";
    for (const std::string& dir : {root.path(), dirs.collection, dirs.tonedex, dirs.sound,
                                   dirs.midi, dirs.backup, dirs.collection + "/Games"}) {
      ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0) << dir;
    }
    for (const std::string& name : ListDir(dirs.midi)) {
      if (name != "backup") {
        ASSERT_EQ(::chown((dirs.midi + "/" + name).c_str(), 65534, 65534), 0);
      }
    }
    command.insert(command.begin(),
                   {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  ASSERT_EQ(::chmod(dirs.backup.c_str(), 0333), 0);
  const ProcessResult result =
      RunCommand(command, {{"TIMBREX", dirs.collection}, {"WAVEHOME", dirs.sound}});
  EXPECT_EQ(result.exitCode, 5) << result.err;
  EXPECT_NE(result.err.find("tlmenu: lock " + dirs.backup + ": " + std::strerror(EACCES)),
            std::string::npos)
      << result.err;
  ::chmod(dirs.backup.c_str(), 0755);
  EXPECT_EQ(State(), original);
}

// A command line that runs nothing ends with 0, as the old program's did (a batch file may rely
// on it), after the start-up that makes the backup directory; but standard error says why, and
// the dry run of the same form says the same. A choice changes nothing when its plan has no step,
// whatever the title offers: choice 4 of menu 0 has a field on one line though the title has two
// labels, and choice 2 of menu 1 none though its title offers it.
TEST(CommandLineStatus, FormsThatRunNothingSaySo) {
  struct Case {
    std::vector<std::string> form;
    std::string told;  // after "tlmenu: "; "" when something runs
  };
  const std::vector<Case> cases = {
      {{"T"}, "T is not a form: nothing done"},
      {{"0", "Z"}, "Z is not a choice key (0-9, A-O): nothing done"},
      {{"0", "5"}, "choice 5 of menu 0 changes nothing: no line has a field for it"},
      {{"1", "2"}, "choice 2 of menu 1 changes nothing: no line has a field for it"},
      {{"0", "4"}, ""},
      {{"0", "1", "2"}, "0 1 2 is not a form (one argument or two): nothing done"},
      {{"0 1 2 3"}, "0 1 2 3 is not a form (one argument or two): nothing done"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.form) shown += arg + " ";
    SCOPED_TRACE(shown);
    TempDir root;
    PatchDirs dirs{root};
    dirs.Inifile('0', "#*Pianos*Factory*Bright\nGrand*ACPIANO*BRIGHT\nx*HONKY*_*_*_*/\n");
    dirs.Inifile('1', "#*Strings*Factory*Bright*Soft\nx*ACPIANO*BRIGHT\n");
    dirs.InstalledPatch("acpiano.pat", "old acpiano");
    dirs.CollectionPatch("BRIGHT.pat", "new BRIGHT");
    const std::string told = c.told.empty() ? "" : "tlmenu: " + c.told + "\n";
    std::vector<std::string> dryRun = {"-n"};
    dryRun.insert(dryRun.end(), c.form.begin(), c.form.end());
    const ProcessResult foreseen = RunOnDirs(dirs, dryRun);
    EXPECT_EQ(foreseen.exitCode, 0);
    EXPECT_EQ(foreseen.err, told);
    EXPECT_FALSE(FileExists(dirs.backup));
    const ProcessResult run = RunOnDirs(dirs, c.form);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, told);
    EXPECT_TRUE(FileExists(dirs.backup));
    EXPECT_EQ(ReadFile(dirs.midi + "/acpiano.pat"), "old acpiano");
  }
}

// A command-line run that passed a patch over for any reason but a missing file ends with 65;
// the patches it could install are installed all the same.
TEST(CommandLineStatus, PassedOverPatchesEndWithProblemsFound) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* inifile0;
    bool backupDirIsFile;
    int status;
    const char* acpiano;  // what the installed ACPIANO holds afterwards
    std::string told;     // what standard error says (a part of it)
  };
  const std::string kOldAcpiano = "old acpiano";
  const char* const kGood = "#*Pianos*Factory*Bright\nGrand*ACPIANO*BRIGHT\n";
  const char* const kUnsafe = "#*Pianos*Factory*Bright\nx*..\\evil*_\nGrand*ACPIANO*BRIGHT\n";
  const std::vector<Case> cases = {
      {"installed", {"0", "1"}, kGood, false, 0, "new BRIGHT", ""},
      {"missing patches only",
       {"0", "1"},
       "#*P*F\nx*CELLO*_\ny*ACPIANO*GONE\n",
       false,
       0,
       "old acpiano",
       ""},
      {"three arguments",
       {"0", "1", "2"},
       kGood,
       false,
       0,
       "old acpiano",
       "tlmenu: 0 1 2 is not a form (one argument or two): nothing done\n"},
      {"an unsafe line among good ones",
       {"0", "1"},
       kUnsafe,
       false,
       65,
       "new BRIGHT",
       "tlmenu: tonedex/0pats.ini:2: unsafe name ..\\evil, passed over\n"},
      {"backup directory is a file",
       {"0", "1"},
       kGood,
       true,
       65,
       "old acpiano",
       "tlmenu: tonedex/0pats.ini:2: ACPIANO kept: backup directory /"},
      {"every patch, backup directory a file",
       {"S"},
       kGood,
       true,
       65,
       "old acpiano",
       "/wavehome/midi/backup is not a directory, passed over\n"},
      // A run-time error stop after a refusal: its number wins over 65.
      {"a refusal, then a read-only patch",
       {"0", "1"},
       kUnsafe,
       false,
       5,
       "old acpiano",
       "/wavehome/midi/acpiano.pat is read-only: no write bit for anyone\n"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    PatchDirs dirs{root};
    dirs.Inifile('0', c.inifile0);
    dirs.InstalledPatch("acpiano.pat", "old acpiano");
    SetMtime(dirs.midi + "/acpiano.pat", kOld);
    dirs.CollectionPatch("BRIGHT.pat", "new BRIGHT");
    dirs.CollectionPatch("ACPIANO.pat", "new ACPIANO");
    if (c.backupDirIsFile) WriteFile(dirs.backup, "not a directory");
    if (c.status == 5) chmod((dirs.midi + "/acpiano.pat").c_str(), 0444);
    const ProcessResult result =
        RunBinary(c.args, {{"TIMBREX", dirs.collection}, {"WAVEHOME", dirs.sound}});
    EXPECT_EQ(result.exitCode, c.status) << result.out << result.err;
    EXPECT_EQ(ReadFile(dirs.midi + "/acpiano.pat"), c.acpiano);
    // No "Copying:" line claims a copy that was not made.
    EXPECT_EQ(result.out.find("Copying:") != std::string::npos, c.acpiano != kOldAcpiano)
        << result.out;
    if (c.told.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_NE(result.err.find(c.told), std::string::npos) << result.err;
    }
  }
}

// A collection on a read-only medium installs normally: it is only ever read.
TEST_F(CommandLineTest, AReadOnlyCollectionInstallsNormally) {
  if (mount(dirs.collection.c_str(), dirs.collection.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount here (needs root)";
  }
  const bool readOnly = mount(nullptr, dirs.collection.c_str(), nullptr,
                              MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  if (readOnly) {
    const ProcessResult menu = Run({"0", "1"});
    const ProcessResult all = Run({"S"});
    EXPECT_EQ(menu.exitCode, 0) << menu.out << menu.err;
    EXPECT_EQ(all.exitCode, 0) << all.out << all.err;
    EXPECT_EQ(ReadFile(dirs.midi + "/acpiano.pat"), "new BRIGHT");
    EXPECT_EQ(ReadFile(dirs.midi + "/epiano1.pat"), "new EPBRIGHT");
    EXPECT_EQ(ReadFile(dirs.midi + "/strings.pat"), "new STRINGS");
    EXPECT_EQ(ReadFile(dirs.backup + "/acpiano.pat"), "old acpiano");
  }
  umount2(dirs.collection.c_str(), MNT_DETACH);
  if (!readOnly) GTEST_SKIP() << "cannot make the bind mount read-only here";
}

}  // namespace
