// The patch-set operations in their progress window: the frame, the Inifile error, the walk over
// an Inifile's lines under each choice, names that would reach outside, install all, restore all,
// the two preparations, and a run killed in the middle of a large install.
#include "core/operations.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/places.h"
#include "core/progress.h"
#include "core/transfer.h"
#include "demo_data.h"
#include "platform/console/backend.h"
#include "platform/console/console.h"
#include "platform/console/headless.h"
#include "platform/console/pc_start.h"
#include "platform/files/safe_files.h"
#include "platform/files/system_calls.h"
#include "platform/process.h"
#include "support/call_recorder.h"
#include "support/capture.h"
#include "support/fixture.h"
#include "ui/progress_window.h"

namespace {

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::vector<std::string> Without(std::vector<std::string> names, const std::string& name) {
  std::erase(names, name);
  return names;
}

constexpr long kOld = 600000000;  // 1989, older than anything the tests write

class OperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HeadlessStart();
    MakeDirs(dirs.backup);
    SetDirectories(dirs.collection, dirs.sound);
  }
  void TearDown() override { SetDirectories("", ""); }

  // The state of the installed patches and backups as "name=contents" lines, so that one
  // comparison shows every difference.
  std::map<std::string, std::string> State(const PatchDirs& d) const {
    std::map<std::string, std::string> state;
    for (const std::string& name : Without(ListDir(d.midi), "backup")) {
      state["midi/" + name] = ReadFile(d.midi + "/" + name);
    }
    for (const std::string& name : ListDir(d.backup)) {
      state["backup/" + name] = ReadFile(d.backup + "/" + name);
    }
    return state;
  }

  TempDir root;
  PatchDirs dirs{root};
};

TEST_F(OperationsTest, TheProgressWindowIsDrawnInWhiteOnBlueAndNothingElse) {
  ShowProcessingBox();
  const std::string blank(80, ' ');
  const std::string margin(9, ' ');
  const std::string right(31, ' ');
  EXPECT_EQ(ScreenText(9, 15),
            blank + "\n" +                                                            //
                margin + "╔══════« PROCESSING PATCH FILES »══════╗" + right + "\n" +  //
                margin + "║                                      ║" + right + "\n" +  //
                margin + "║                                      ║" + right + "\n" +  //
                margin + "║                                      ║" + right + "\n" +  //
                margin + "╚══════════════════════════════════════╝" + right + "\n" +  //
                blank + "\n");
  std::string colours;
  for (int row = 10; row <= 14; ++row)
    colours += std::string(9, '.') + std::string(40, 'W') + std::string(31, '.') + "\n";
  EXPECT_EQ(ScreenAttributes(10, 14), colours);
  EXPECT_EQ(CurrentAttribute(), 0x1F);
}

// A missing Inifile is reported in red on blue for two seconds; nothing is touched, and the
// background is black again afterwards while the text stays red. Only ordinary files count.
TEST_F(OperationsTest, AMissingInifileIsReportedForTwoSeconds) {
  dirs.InstalledPatch("acpiano.pat", "original");
  WriteFile(dirs.backup + "/acpiano.pat", "backup");
  ASSERT_EQ(mkfifo((dirs.tonedex + "/Ppats.ini").c_str(), 0644), 0);
  const auto before = State(dirs);
  for (char key : {'7', 'P', 'X'}) {
    SCOPED_TRACE(std::string(1, key));
    HeadlessStart();
    const long clock = HeadlessClockMilliseconds();
    ApplyInifile(key, 1);
    EXPECT_EQ(RowText(12, 11, 48), std::string(" ERROR: Inifile ") + key + "pats.ini not found ! ");
    for (int column = 12; column <= 47; ++column) EXPECT_EQ(CellAttribute(column, 12), 0x14);
    EXPECT_EQ(HeadlessClockMilliseconds() - clock, 2000);
    EXPECT_EQ(CurrentAttribute(), 0x04);
    EXPECT_EQ(State(dirs), before);
  }
}

// The README's example menu: under each choice, what becomes of each installed patch.
TEST_F(OperationsTest, EachChoiceActsOnTheFieldsOfItsNumber) {
  const std::string inifile = std::string(kExampleMenu) +
                              "#*Organ*ORGAN1*_*_*_\n"
                              "\n"
                              "Strings*STRINGS\n";
  struct Expected {
    int16_t choice;
    std::string acpiano, honky, epiano1;
  };
  // "backup" marks a patch put back from its backup; the strings patch has no field 2 or above.
  const std::vector<Expected> cases = {
      {-1, "original", "original", "original"}, {0, "original", "original", "original"},
      {1, "backup", "backup", "backup"},        {2, "BRIGHT", "HONKY", "EPBRIGHT"},
      {3, "SOFT", "backup", "original"},        {4, "original", "original", "original"},
      {25, "original", "original", "original"},
  };
  for (const Expected& c : cases) {
    SCOPED_TRACE("choice " + std::to_string(c.choice));
    TempDir fresh;
    PatchDirs here(fresh);
    MakeDirs(here.backup);
    SetDirectories(here.collection, here.sound);
    here.Inifile('0', inifile);
    for (const char* name : {"ACPIANO", "HONKY", "EPIANO1", "ORGAN1", "STRINGS"}) {
      here.InstalledPatch(std::string(name) + ".pat", "original");
      SetMtime(here.midi + "/" + name + ".pat", kOld);
      WriteFile(here.backup + "/" + name + ".pat", "backup");
      here.CollectionPatch(std::string(name) + ".pat", name);
    }
    here.CollectionPatch("BRIGHT.pat", "BRIGHT");
    here.CollectionPatch("SOFT.pat", "SOFT");
    here.CollectionPatch("GAMES/EPBRIGHT.pat", "EPBRIGHT");
    ApplyInifile('0', c.choice);
    EXPECT_EQ(ReadFile(here.midi + "/ACPIANO.pat"), c.acpiano);
    EXPECT_EQ(ReadFile(here.midi + "/HONKY.pat"), c.honky);
    EXPECT_EQ(ReadFile(here.midi + "/EPIANO1.pat"), c.epiano1);
    EXPECT_EQ(ReadFile(here.midi + "/ORGAN1.pat"), "original") << "a # line is never acted on";
    EXPECT_EQ(ReadFile(here.midi + "/STRINGS.pat"), c.choice == 1 ? "backup" : "original");
    EXPECT_EQ(CurrentAttribute() & 0xF0, 0x00);
  }
}

// Names from an Inifile cannot reach outside their directories, nor name other patches through
// the search's wildcards: such a line is reported and passed over, and nothing is read or written
// for it.
TEST_F(OperationsTest, InifileNamesThatWouldReachOutsideArePassedOver) {
  struct Case {
    std::string line;
    int16_t choice;
    std::string status;  // columns 12 to 48
  };
  const std::vector<Case> cases = {
      {"x*..\\evil*_", 2, "Skipped: unsafe name ..\\evil"},
      {"x*..*_", 2, "Skipped: unsafe name .."},
      {"x*sub/evil*_", 2, "Skipped: unsafe name sub/evil"},
      {"x*midi\\evil*/", 2, "Skipped: unsafe name midi\\evil"},
      {"x*C:evil*_", 2, "Skipped: unsafe name C:evil"},
      {"x*..\\evil", 1, "Skipped: unsafe name ..\\evil"},
      {"x*acpiano*..\\wavehome\\midi\\evil", 2, "Skipped: unsafe name ..\\wavehome\\midi\\evi"},
      {"x*acpiano*GAMES\\..\\..\\evil", 2, "Skipped: unsafe name GAMES\\..\\..\\evil"},
      {"x*acpiano*\\evil", 2, "Skipped: unsafe name \\evil"},
      {"x*acpiano*/evil", 2, "Skipped: unsafe name /evil"},
      {"x*acpiano*c:\\evil", 2, "Skipped: unsafe name c:\\evil"},
      {"x*acpiano*GAMES\\..", 2, "Skipped: unsafe name GAMES\\.."},
      // As patterns these would find acpiano.pat, and for its backup the backup of acpianx.
      {"x*acpian?*_", 2, "Skipped: unsafe name acpian?"},
      {"x*acpiano*acpian?", 2, "Skipped: unsafe name acpian?"},
      {"x*acpian?", 1, "Skipped: unsafe name acpian?"},
  };
  // What the lines aim at exists, so that a line that got through would change it.
  const std::string outside = root / "evil.pat";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    WriteFile(outside, "outside");
    WriteFile(dirs.sound + "/evil.pat", "outside");
    WriteFile(dirs.backup + "/evil.pat", "outside");
    MakeDirs(dirs.collection + "/GAMES");
    dirs.InstalledPatch("acpiano.pat", "original");
    SetMtime(dirs.midi + "/acpiano.pat", kOld);
    dirs.CollectionPatch("acpiano.pat", "collection");
    WriteFile(dirs.backup + "/acpianx.pat", "another patch's backup");
    WriteFile(dirs.midi + "/evil.pat", "installed");
    SetMtime(dirs.midi + "/evil.pat", kOld);
    const auto before = State(dirs);
    dirs.Inifile('0', "#*Menu*A*B\n" + c.line + "\n");
    HeadlessStart();
    ApplyInifile('0', c.choice);
    std::string status = c.status;
    status.resize(37, ' ');
    EXPECT_EQ(RowText(12, 12, 48), status);
    EXPECT_EQ(RowText(12, 49, 49), "║");
    EXPECT_EQ(State(dirs), before);
    EXPECT_EQ(ReadFile(outside), "outside");
    EXPECT_EQ(ReadFile(dirs.sound + "/evil.pat"), "outside");
  }
}

// A collection file may be named like a pattern on this platform; install all passes it over
// rather than let the searches find other patches and another patch's backup.
TEST_F(OperationsTest, InstallAllPassesOverANameThatIsAPattern) {
  dirs.CollectionPatch("acp*.pat", "collection");
  dirs.InstalledPatch("acpiano.pat", "original");
  SetMtime(dirs.midi + "/acpiano.pat", kOld);
  WriteFile(dirs.backup + "/acpianx.pat", "another patch's backup");
  const auto before = State(dirs);
  InstallAllPatches();
  EXPECT_EQ(State(dirs), before);
  EXPECT_EQ(RowText(12, 12, 48), "Skipped: unsafe name acp*            ");
}

// The operations draw nothing themselves: what they tell goes to the view the run shows them on,
// in the order it happens, and with no view the screen stays as it was.
class RecordingView : public ProgressView {
 public:
  std::vector<std::string> told;
  void OperationBegan() override { told.push_back("began"); }
  void WaitingForLock(long holder) override { told.push_back("waiting"); }
  void Copying(std::string_view from, std::string_view to) override {
    told.push_back("copying " + std::string(from) + " " + std::string(to));
  }
  void Restoring(std::string_view name) override {
    told.push_back("restoring " + std::string(name));
  }
  void PassedOver(std::string_view status) override {
    told.push_back("passed over: " + std::string(status));
  }
  void InifileMissing(char key) override { told.push_back(std::string("missing ") + key); }
  void OperationEnded() override { told.push_back("ended"); }
};

TEST_F(OperationsTest, TheOperationsTellTheirViewAndDrawNothing) {
  dirs.CollectionPatch("acp*.pat", "collection");
  dirs.CollectionPatch("honky.pat", "collection honky");
  dirs.InstalledPatch("honky.pat", "original honky");
  SetMtime(dirs.midi + "/honky.pat", kOld);
  const std::string screen = ScreenText();
  RecordingView view;
  ShowProgressOn(&view);
  InstallAllPatches();
  RestoreAllPatches();
  ApplyInifile('7', 1);
  ShowProgressOn(nullptr);
  ApplyInifile('7', 1);
  InstallAllPatches();
  EXPECT_EQ(view.told,
            (std::vector<std::string>{"began", "passed over: Skipped: unsafe name acp*",
                                      "copying honky honky", "ended", "began", "restoring honky",
                                      "ended", "began", "missing 7", "ended"}));
  EXPECT_EQ(ScreenText(), screen);
  EXPECT_EQ(ReadFile(dirs.midi + "/honky.pat"), "collection honky");
}

TEST_F(OperationsTest, DotsInsideANameAreOrdinary) {
  dirs.CollectionPatch("PIANO..V2.pat", "two dots");
  dirs.CollectionPatch("piano.v2.pat", "one dot");
  dirs.InstalledPatch("acpiano.pat", "original");
  dirs.InstalledPatch("piano.v2.pat", "original");
  SetMtime(dirs.midi + "/acpiano.pat", kOld);
  SetMtime(dirs.midi + "/piano.v2.pat", kOld);
  dirs.Inifile('0', "#*Menu*A*B\nx*acpiano*PIANO..V2\n");
  ApplyInifile('0', 2);
  EXPECT_EQ(ReadFile(dirs.midi + "/acpiano.pat"), "two dots");
  // The search names it piano.v2.pat; the patch is piano.v2, not piano.
  InstallAllPatches();
  EXPECT_EQ(ReadFile(dirs.midi + "/piano.v2.pat"), "one dot");
  EXPECT_EQ(ReadFile(dirs.backup + "/piano.v2.pat"), "original");
}

// Restore all moves each backup by its name, and where the listing says an entry is a regular
// file that is all it asks of it. Only a regular file of its own is a backup, whatever the
// listing gives: a link under a backup's name is refused and a directory passed over, also where
// the listing gives no types and each name must be looked at; a backup that is a second name of
// the installed patch (a run stopped between the link and the copy) only loses that name.
TEST_F(OperationsTest, RestoreAllTakesOnlyRegularFilesAsBackupsWhateverTheListingSays) {
  for (const bool typed : {true, false}) {
    SCOPED_TRACE(typed ? "the listing gives types" : "the listing gives no types");
    TempDir fresh;
    const PatchDirs here(fresh);
    MakeDirs(here.backup);
    SetDirectories(here.collection, here.sound);
    for (const char* name : {"acpiano", "honky", "cello"})
      here.InstalledPatch(std::string(name) + ".pat", std::string("new ") + name);
    here.InstalledPatch("epiano.pat", "original epiano");
    WriteFile(here.backup + "/acpiano.pat", "original acpiano");
    WriteFile(here.sound + "/elsewhere", "linked");
    ASSERT_EQ(symlink("../../elsewhere", (here.backup + "/honky.pat").c_str()), 0);
    MakeDirs(here.backup + "/cello.pat");
    ASSERT_EQ(link((here.midi + "/epiano.pat").c_str(), (here.backup + "/epiano.pat").c_str()), 0);

    const Stop stop = CaptureStop([&] {
      CallRecorder recorder;
      // Where no flush is needed a restore is one rename, which does nothing between two names of
      // one file.
      recorder.FileSystemType(TMPFS_MAGIC);
      if (!typed) recorder.ListingWithoutTypes();
      RestoreAllPatches();
    });
    EXPECT_FALSE(stop.stopped) << stop.err;
    EXPECT_EQ(ReadFile(here.midi + "/acpiano.pat"), "original acpiano");
    EXPECT_FALSE(FileExists(here.backup + "/acpiano.pat"));
    EXPECT_EQ(ReadFile(here.midi + "/honky.pat"), "new honky");
    struct stat info {};
    ASSERT_EQ(lstat((here.midi + "/honky.pat").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    ASSERT_EQ(lstat((here.backup + "/honky.pat").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_NE(stop.err.find("HONKY not restored: backup name in use"), std::string::npos)
        << stop.err;
    EXPECT_EQ(ReadFile(here.midi + "/cello.pat"), "new cello");
    ASSERT_EQ(lstat((here.backup + "/cello.pat").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(ReadFile(here.midi + "/epiano.pat"), "original epiano");
    EXPECT_EQ(ListDir(here.midi), (std::vector<std::string>{"acpiano.pat", "backup", "cello.pat",
                                                            "epiano.pat", "honky.pat"}));
    EXPECT_EQ(Without(ListDir(here.backup), "history"),
              (std::vector<std::string>{"cello.pat", "honky.pat"}));
  }
  SetDirectories(dirs.collection, dirs.sound);
}

// Install all takes the collection directory's own patches (not its subdirectories) over their
// installed namesakes in any case; a second run finds everything installed; restore all puts
// every backup back, and a second restore finds nothing to do.
TEST_F(OperationsTest, InstallAllAndRestoreAllRoundTrip) {
  const std::vector<std::string> names = {"acpiano", "HONKY", "Cello"};
  for (const std::string& name : names) {
    dirs.CollectionPatch(name + ".pat", "new " + name);
    dirs.InstalledPatch(name + ".pat", "old " + name);
    SetMtime(dirs.midi + "/" + name + ".pat", kOld, 1234);
  }
  dirs.CollectionPatch("HONKY.pat", "new HONKY");
  ::rename((dirs.midi + "/HONKY.pat").c_str(), (dirs.midi + "/honky.PAT").c_str());
  dirs.CollectionPatch("onlyhere.pat", "collection only");
  dirs.CollectionPatch("GAMES/pno.pat", "in a subdirectory");
  dirs.InstalledPatch("pno.pat", "old pno");
  SetMtime(dirs.midi + "/pno.pat", kOld);
  const auto original = State(dirs);

  InstallAllPatches();
  EXPECT_EQ(State(dirs), (std::map<std::string, std::string>{
                             {"midi/Cello.pat", "new Cello"},
                             {"midi/acpiano.pat", "new acpiano"},
                             {"midi/honky.PAT", "new HONKY"},
                             {"midi/pno.pat", "old pno"},
                             {"backup/Cello.pat", "old Cello"},
                             {"backup/acpiano.pat", "old acpiano"},
                             {"backup/honky.PAT", "old HONKY"},
                         }));
  EXPECT_EQ(CurrentAttribute() & 0xF0, 0x00);
  const auto installed = State(dirs);

  HeadlessStart();
  InstallAllPatches();
  EXPECT_EQ(State(dirs), installed);
  EXPECT_EQ(RowText(12, 12, 48), std::string(37, ' ')) << "everything counts as installed";

  RestoreAllPatches();
  EXPECT_EQ(State(dirs), original);
  EXPECT_TRUE(SameTime(Mtime(dirs.midi + "/acpiano.pat"), {kOld, 1234}));
  HeadlessStart();
  RestoreAllPatches();
  EXPECT_EQ(State(dirs), original);
  EXPECT_EQ(ScreenText(10, 14).find("Restoring"), std::string::npos);
  EXPECT_EQ(RowText(10, 10, 49), "╔══════« PROCESSING PATCH FILES »══════╗");
}

// The preparations put back the patches named in field 1 of the Inifiles of keys P and Q; a
// missing one shows its error and the other still runs in a window of its own.
TEST_F(OperationsTest, ThePreparationsRestoreWhatTheirInifilesName) {
  for (const char* name : {"acpiano", "honky", "organ1"}) {
    dirs.InstalledPatch(std::string(name) + ".pat", "collection");
    WriteFile(dirs.backup + "/" + name + ".pat", std::string("original ") + name);
  }
  dirs.Inifile('Q', "#*Orbita\nx*organ1*SOMETHING\n#*x*honky\n");
  PrepareForOrbita();
  EXPECT_EQ(HeadlessClockMilliseconds(), 2000) << "the error line for P stood for two seconds";
  EXPECT_EQ(ReadFile(dirs.midi + "/organ1.pat"), "original organ1");
  EXPECT_EQ(ReadFile(dirs.midi + "/honky.pat"), "collection");
  EXPECT_EQ(RowText(12, 12, 48), "Restoring:     ORGAN1                ");

  dirs.Inifile('P', "#*Games\nx*acpiano*_*_\ny*honky\n");
  HeadlessStart();
  PrepareForGames();
  EXPECT_EQ(HeadlessClockMilliseconds(), 0);
  EXPECT_EQ(ReadFile(dirs.midi + "/acpiano.pat"), "original acpiano");
  EXPECT_EQ(ReadFile(dirs.midi + "/honky.pat"), "original honky");
  EXPECT_EQ(ListDir(dirs.backup), std::vector<std::string>{});
}

// A backend that hands each status line over to the test before it is written: the child
// process writes one byte and waits for one back, so the test decides where the run may go and
// where it is killed.
class LockstepBackend : public ConsoleBackend {
 public:
  LockstepBackend(int toTest, int fromTest) : toTest_(toTest), fromTest_(fromTest) {}
  const char* Name() const override { return "lockstep"; }
  void CharacterWritten(int column, int row, uint8_t character) override {
    if (column != 12 || row != 12 || character != 'C') return;
    char byte = 'C';
    if (write(toTest_, &byte, 1) != 1) _exit(96);
    if (read(fromTest_, &byte, 1) != 1) _exit(95);
  }

 private:
  int toTest_, fromTest_;
};

enum class KillPoint {
  kBeforeBackup,    // at the status line, after the quick check
  kAfterBackup,     // once the backup's name exists
  kDuringCopy,      // once the temporary beside the installed patch exists
  kAfterReplacing,  // once the new contents have the installed name
};

struct FileState {
  std::string contents;
  timespec time{};
};

std::map<std::string, FileState> Snapshot(const std::string& dir) {
  std::map<std::string, FileState> files;
  for (const std::string& name : ListDir(dir)) {
    struct stat info {};
    if (lstat((dir + "/" + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    files[name] = {ReadFile(dir + "/" + name), info.st_mtim};
  }
  return files;
}

// Every installed patch either as it was or as the collection patch, whole; every backup whole
// and equal to the original; no partial file under a patch's name; once `finished`, every
// collection patch installed.
// ".tlmenu.<pid>+<name>" among the names of a directory.
bool HasMarkOfDoubt(const std::map<std::string, FileState>& names, const std::string& name) {
  for (const auto& [entry, file] : names) {
    const size_t plus = entry.find('+');
    if (entry.rfind(".tlmenu.", 0) == 0 && plus != std::string::npos &&
        entry.compare(plus + 1, std::string::npos, name) == 0)
      return true;
  }
  return false;
}

void CheckNothingLost(const std::map<std::string, FileState>& originals,
                      const std::map<std::string, FileState>& collection, const std::string& midi,
                      const std::string& backup, bool finished) {
  auto collectionFor = [&](const std::string& installedName) -> const FileState* {
    for (const auto& [name, file] : collection) {
      if (strcasecmp(name.c_str(), installedName.c_str()) == 0) return &file;
    }
    return nullptr;
  };
  const auto installedNow = Snapshot(midi);
  const auto backupsNow = Snapshot(backup);
  for (const auto& [name, before] : originals) {
    SCOPED_TRACE(name);
    // exFAT removes an installed name before its copy takes it, under a mark of doubt (in the
    // working folder in backup/) that has the next run put the original back from its backup.
    if (installedNow.count(name) == 0 && !finished && backupsNow.count(name) != 0 &&
        HasMarkOfDoubt(Snapshot(backup + "/.tlmenu.work"), name)) {
      EXPECT_EQ(backupsNow.at(name).contents, before.contents);
      EXPECT_TRUE(SameTime(backupsNow.at(name).time, before.time));
      continue;
    }
    ASSERT_TRUE(installedNow.count(name)) << "an installed patch went missing";
    const FileState& now = installedNow.at(name);
    const FileState* replacement = collectionFor(name);
    const bool unchanged = now.contents == before.contents && SameTime(now.time, before.time);
    const bool replaced = replacement != nullptr && now.contents == replacement->contents &&
                          SameTime(now.time, replacement->time);
    EXPECT_TRUE(unchanged || replaced) << "a half-written or foreign installed patch";
    if (finished) {
      EXPECT_EQ(replaced, replacement != nullptr);
    }
    if (backupsNow.count(name)) {
      EXPECT_EQ(backupsNow.at(name).contents, before.contents);
      EXPECT_TRUE(SameTime(backupsNow.at(name).time, before.time));
    } else {
      EXPECT_FALSE(replaced) << "replaced without a backup: the original is lost";
    }
  }
  for (const auto& [name, file] : backupsNow) {
    EXPECT_TRUE(originals.count(name) || name.rfind(".tlmenu.", 0) == 0) << name;
  }
  for (const auto& [name, file] : installedNow) {
    EXPECT_TRUE(originals.count(name) || name.rfind(".tlmenu.", 0) == 0) << name;
  }
}

constexpr int kKilledPatches = 256;

struct KillScenario {
  KillPoint point;
  int statusLine;  // the kill comes at or after this status line
};

// Every kill point at the first line, at one in the middle (its set has a subdirectory) and at
// the last but one: the run would end before a kill that comes after the last.
std::vector<KillScenario> KillScenarios() {
  std::vector<KillScenario> scenarios;
  for (KillPoint point : {KillPoint::kBeforeBackup, KillPoint::kAfterBackup, KillPoint::kDuringCopy,
                          KillPoint::kAfterReplacing}) {
    for (int line : {1, 97, kKilledPatches - 1}) scenarios.push_back({point, line});
  }
  return scenarios;
}

std::string KillScenarioName(const ::testing::TestParamInfo<KillScenario>& info) {
  static const char* const kPoints[] = {"BeforeBackup", "AfterBackup", "DuringCopy",
                                        "AfterReplacing"};
  return std::string(kPoints[static_cast<int>(info.param.point)]) + "AtLine" +
         std::to_string(info.param.statusLine);
}

// One kill scenario per test, so that they run side by side.
class InstallKilledTest : public OperationsTest,
                          public ::testing::WithParamInterface<KillScenario> {};

// A process killed anywhere in a large install-all leaves every installed patch either as it was
// or as the collection patch, whole; every backup whole and equal to the original; no partial
// file under a patch's name; and a later run finishes the work and removes what was left over.
TEST_P(InstallKilledTest, AnInstallKilledAnywhereLosesNothing) {
  constexpr int kPatches = kKilledPatches;
  const KillScenario& s = GetParam();
  TempDir set;
  std::string error;
  ASSERT_TRUE(MakeBenchSet(set.path(), kPatches, s.statusLine == 97, &error)) << error;
  const std::string coll = set / "coll", midi = set / "midi", backup = set / "midi/backup";
  SetDirectories(coll, set.path());
  const auto originals = Snapshot(midi);
  const auto collection = Snapshot(coll);

  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  inotify_add_watch(watch, midi.c_str(), IN_CREATE | IN_MOVED_TO);
  const int backupWatch = inotify_add_watch(watch, backup.c_str(), IN_CREATE);
  int toTest[2], fromTest[2];
  ASSERT_EQ(pipe(toTest), 0);
  ASSERT_EQ(pipe(fromTest), 0);
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    close(toTest[0]);
    close(fromTest[1]);
    // The lockstep holds the run at each status line until this patch's change is seen: the
    // one-pass order, where no flush is needed. A batch makes several patches' changes between
    // two lines; the batches have a kill test of their own below.
    seam::sys.statfs = [](const char*, struct statfs* info) {
      *info = {};
      info->f_type = TMPFS_MAGIC;
      return 0;
    };
    StartPcConsole(std::make_unique<LockstepBackend>(toTest[1], fromTest[0]), 25);
    try {
      InstallAllPatches();
    } catch (const ProgramExit& stop) {
      _exit(stop.code);
    }
    _exit(0);
  }
  close(toTest[1]);
  close(fromTest[0]);

  char byte = 0;
  int lines = 0;
  bool killed = false;
  while (!killed && read(toTest[0], &byte, 1) == 1) {
    ++lines;
    if (lines < s.statusLine) {
      ASSERT_EQ(write(fromTest[1], &byte, 1), 1);
      continue;
    }
    if (s.point != KillPoint::kBeforeBackup) {
      // Events of earlier patches are old news: only what this patch does counts.
      char events[8192];
      while (read(watch, events, sizeof events) > 0) {
      }
      ASSERT_EQ(write(fromTest[1], &byte, 1), 1);
      bool seen = false;
      while (!seen) {
        pollfd ready{watch, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, -1), 1);
        const ssize_t got = read(watch, events, sizeof events);
        for (ssize_t at = 0; at < got && !seen;) {
          const auto* event = reinterpret_cast<const inotify_event*>(events + at);
          const std::string name = event->len > 0 ? event->name : "";
          const bool temporary = name.rfind(".tlmenu.", 0) == 0;
          const bool inBackup = event->wd == backupWatch;
          seen = (s.point == KillPoint::kAfterBackup && inBackup && !temporary) ||
                 (s.point == KillPoint::kDuringCopy && !inBackup && temporary &&
                  (event->mask & IN_CREATE)) ||
                 (s.point == KillPoint::kAfterReplacing && !inBackup && !temporary &&
                  (event->mask & IN_MOVED_TO));
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
    }
    kill(child, SIGKILL);
    killed = true;
  }
  close(toTest[0]);
  close(fromTest[1]);
  close(watch);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the run ended before its kill point";

  CheckNothingLost(originals, collection, midi, backup, false);

  // A later run removes the dead run's temporaries and finishes the work.
  HeadlessStart();
  InstallAllPatches();
  CheckNothingLost(originals, collection, midi, backup, true);
  EXPECT_EQ(ListDir(midi).size(), originals.size() + 1);
  RestoreAllPatches();
  EXPECT_EQ(ListDir(backup), std::vector<std::string>{});
  const auto restored = Snapshot(midi);
  for (const auto& [name, before] : originals) {
    const FileState& now = restored.at(name);
    EXPECT_EQ(now.contents, before.contents) << name;
    EXPECT_TRUE(SameTime(now.time, before.time)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKillPoint, InstallKilledTest, ::testing::ValuesIn(KillScenarios()),
                         KillScenarioName);

// A run that needs flushes does its patches in batches: every backup, then every copy, then every
// rename. Killed at calls spread over the whole run (of two batches, the second a short one), S
// and R lose nothing, and the next S and R finish the work and bring every original back.
struct BatchKill {
  const char* name;
  unsigned long type;  // what statfs answers
  bool restore;        // R is killed, after an S that finished
};

class BatchKilledTest : public OperationsTest, public ::testing::WithParamInterface<BatchKill> {
 protected:
  static constexpr int kPatches = 80;
  static constexpr int kPoints = 16;

  // The run under the file system's answers, killed before its call `killAt` (0: never).
  static void RunAnswered(const BatchKill& kind, long killAt) {
    CallRecorder recorder;
    recorder.FileSystemType(kind.type);
    // No device is known to have a journal, whatever this machine's disk has.
    recorder.Fail(CallFault::On("readlinkat").Error(ENOENT));
    if (kind.type == EXFAT_SUPER_MAGIC) recorder.Fail(CallFault::On("linkat").Error(EPERM));
    if (killAt > 0)
      recorder.Fail(
          CallFault::On("").Only(static_cast<int>(killAt)).Before([] { raise(SIGKILL); }));
    if (kind.restore) {
      RestoreAllPatches();
    } else {
      InstallAllPatches();
    }
    calls = static_cast<long>(recorder.Calls().size());
    // On exFAT: the calls just after the first and a middle removal of an installed name that a
    // copy is to take (its flush, and the rename that follows), where no name holds the patch.
    removalPoints.clear();
    std::vector<size_t> removals;
    const std::vector<RecordedCall>& made = recorder.Calls();
    for (size_t at = 0; at + 2 < made.size(); ++at) {
      if (made[at].name == "unlinkat" && made[at].path.find("/midi/") != std::string::npos &&
          made[at].path.find("/backup/") == std::string::npos &&
          made[at].path.find("/.tlmenu.") == std::string::npos)
        removals.push_back(at);
    }
    if (kind.type != EXFAT_SUPER_MAGIC || removals.empty()) return;
    for (const size_t at : {removals.front(), removals[removals.size() / 2]}) {
      removalPoints.push_back(static_cast<long>(at) + 2);  // before the flush
      removalPoints.push_back(static_cast<long>(at) + 3);  // before the rename
    }
  }
  static inline long calls = 0;
  static inline std::vector<long> removalPoints;
};

TEST_P(BatchKilledTest, ABatchKilledAtAnyCallLosesNothing) {
  const BatchKill& kind = GetParam();
  long total = 0;
  {
    TempDir set;
    std::string error;
    ASSERT_TRUE(MakeBenchSet(set.path(), kPatches, false, &error)) << error;
    SetDirectories(set / "coll", set.path());
    if (kind.restore) InstallAllPatches();
    RunAnswered(kind, 0);
    total = calls;
  }
  std::vector<long> killPoints;
  for (int point = 1; point <= kPoints; ++point)
    killPoints.push_back(total * point / (kPoints + 1));
  killPoints.insert(killPoints.end(), removalPoints.begin(), removalPoints.end());
  for (const long killAt : killPoints) {
    SCOPED_TRACE("killed before call " + std::to_string(killAt) + " of " + std::to_string(total));
    TempDir set;
    // The originals are those of the fresh set, before any S.
    std::string error;
    ASSERT_TRUE(MakeBenchSet(set.path(), kPatches, false, &error)) << error;
    const std::string coll = set / "coll", midi = set / "midi", backup = set / "midi/backup";
    const auto originals = Snapshot(midi);
    const auto collection = Snapshot(coll);
    SetDirectories(coll, set.path());
    if (kind.restore) InstallAllPatches();
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      RunAnswered(kind, killAt);
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the run ended before its kill point";
    CheckNothingLost(originals, collection, midi, backup, false);
    HeadlessStart();
    InstallAllPatches();
    CheckNothingLost(originals, collection, midi, backup, true);
    RestoreAllPatches();
    EXPECT_EQ(ListDir(backup), std::vector<std::string>{});
    const auto restored = Snapshot(midi);
    for (const auto& [name, before] : originals) {
      EXPECT_EQ(restored.at(name).contents, before.contents) << name;
      EXPECT_TRUE(SameTime(restored.at(name).time, before.time)) << name;
    }
    EXPECT_EQ(ListDir(midi).size(), originals.size() + 1) << "a temporary left behind";
  }
}

INSTANTIATE_TEST_SUITE_P(
    KillPoints, BatchKilledTest,
    ::testing::Values(BatchKill{"InstallNothingInOrder", MSDOS_SUPER_MAGIC, false},
                      BatchKill{"RestoreNothingInOrder", MSDOS_SUPER_MAGIC, true},
                      BatchKill{"InstallExt4WithoutJournal", EXT4_SUPER_MAGIC, false},
                      BatchKill{"RestoreExt4WithoutJournal", EXT4_SUPER_MAGIC, true},
                      BatchKill{"InstallNamesInOrder", XFS_SUPER_MAGIC, false},
                      BatchKill{"InstallExFat", EXFAT_SUPER_MAGIC, false},
                      BatchKill{"RestoreExFat", EXFAT_SUPER_MAGIC, true}),
    [](const ::testing::TestParamInfo<BatchKill>& param) { return std::string(param.param.name); });

}  // namespace
