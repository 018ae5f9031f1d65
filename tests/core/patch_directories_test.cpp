// The backup directory must be a directory of its own, and the installed patches' directory must
// lie outside the collection: a backup directory that leads back into midi/ makes each installed
// patch its own backup, one that leads into the collection makes a collection patch the backup,
// and either way the run would replace the only copy of an original. Every form stops before it
// changes anything; the looking forms say the same.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/run.h"
#include "support/snapshot.h"

namespace {

constexpr long kOld = 600000000;
constexpr long kNew = 1000000000;

void MakeExample(const PatchDirs& dirs) {
  dirs.Inifile('0', kExampleMenu);
  dirs.Inifile('P', "#*Games\nx*HONKY\n");
  WriteFileAt(dirs.midi + "/acpiano.pat", "old acpiano", kOld);
  WriteFileAt(dirs.midi + "/honky.pat", "old honky", kOld);
  WriteFileAt(dirs.collection + "/BRIGHT.pat", "new BRIGHT", kNew);
  WriteFileAt(dirs.collection + "/HONKY.pat", "new HONKY", kNew + 20);
  MakeDirs(dirs.collection + "/GAMES");
  WriteFileAt(dirs.collection + "/GAMES/EPBRIGHT.pat", "new EPBRIGHT", kNew + 40);
}

struct Overlap {
  const char* name;
  std::function<void(const PatchDirs&)> make;
  const char* said;  // in the reason on standard error and in the dry run's stop line
};

void Link(const std::string& target, const std::string& at) {
  ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << at;
}

const std::vector<Overlap>& Overlaps() {
  static const std::vector<Overlap> overlaps = {
      {"backup -> . (midi itself)", [](const PatchDirs& d) { Link(".", d.backup); },
       "the installed patches' own directory"},
      {"backup -> the collection", [](const PatchDirs& d) { Link("../../timbrex", d.backup); },
       "itself"},
      {"backup -> a folder of the collection",
       [](const PatchDirs& d) { Link(d.collection + "/GAMES", d.backup); },
       "inside the collection"},
      {"midi -> a folder of the collection",
       [](const PatchDirs& d) {
         MakeDirs(d.collection + "/SOUND");
         for (const char* name : {"acpiano.pat", "honky.pat"}) {
           rename((d.midi + "/" + name).c_str(), (d.collection + "/SOUND/" + name).c_str());
         }
         rmdir(d.midi.c_str());
         Link("../timbrex/SOUND", d.midi);
       },
       "installed patches' directory"},
  };
  return overlaps;
}

const std::vector<std::vector<std::string>>& ChangingForms() {
  static const std::vector<std::vector<std::string>> forms = {
      {"0", "1"}, {"0", "0"}, {"S"}, {"R"}, {"P"}};
  return forms;
}

std::string Shown(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += arg + " ";
  return text;
}

TEST(PatchDirectoriesTest, EveryFormStopsBeforeAnyChange) {
  for (const Overlap& overlap : Overlaps()) {
    for (const std::vector<std::string>& form : ChangingForms()) {
      TempDir root;
      const PatchDirs dirs(root);
      MakeExample(dirs);
      overlap.make(dirs);
      const TreeSnapshot before = Snapshot(root.path());
      const ProcessResult run = RunOnDirs(dirs, form);
      SCOPED_TRACE(std::string(overlap.name) + ", form " + Shown(form));
      EXPECT_EQ(run.exitCode, 5) << run.out << run.err;
      EXPECT_NE(run.out.find("Runtime error 005"), std::string::npos) << run.out;
      EXPECT_NE(run.err.find(overlap.said), std::string::npos) << run.err;
      EXPECT_EQ(Snapshot(root.path()), before);
    }
  }
}

TEST(PatchDirectoriesTest, TheLookingFormsSayTheSame) {
  for (const Overlap& overlap : Overlaps()) {
    TempDir root;
    const PatchDirs dirs(root);
    MakeExample(dirs);
    overlap.make(dirs);
    SCOPED_TRACE(overlap.name);
    for (const std::vector<std::string>& form :
         std::vector<std::vector<std::string>>{{"--status"}, {"--status", "--json"}, {"--check"}}) {
      const ProcessResult looked = RunOnDirs(dirs, form);
      EXPECT_EQ(looked.exitCode, 5) << Shown(form) << looked.out << looked.err;
      EXPECT_NE(looked.err.find(overlap.said), std::string::npos) << Shown(form) << looked.err;
    }
    for (const std::vector<std::string>& form : ChangingForms()) {
      std::vector<std::string> dry = {"-n"};
      dry.insert(dry.end(), form.begin(), form.end());
      const ProcessResult looked = RunOnDirs(dirs, dry);
      EXPECT_EQ(looked.exitCode, 5) << Shown(dry) << looked.out << looked.err;
      EXPECT_EQ(looked.out.rfind("stop: ", 0), 0u) << Shown(dry) << looked.out;
      EXPECT_NE(looked.out.find(overlap.said), std::string::npos) << Shown(dry) << looked.out;
      EXPECT_NE(looked.out.find("(error 5)"), std::string::npos) << Shown(dry) << looked.out;
    }
  }
}

// A bind mount gives the collection a second path that no comparison of paths would catch.
TEST(PatchDirectoriesTest, ABindMountOfTheCollectionIsFoundByItsIdentity) {
  TempDir root;
  const PatchDirs dirs(root);
  MakeExample(dirs);
  MakeDirs(dirs.backup);
  if (mount((dirs.collection + "/GAMES").c_str(), dirs.backup.c_str(), nullptr, MS_BIND, nullptr) !=
      0) {
    GTEST_SKIP() << "cannot bind-mount here (needs root)";
  }
  const ProcessResult run = RunOnDirs(dirs, {"0", "2"});
  const ProcessResult dry = RunOnDirs(dirs, {"-n", "0", "2"});
  umount2(dirs.backup.c_str(), MNT_DETACH);
  EXPECT_EQ(run.exitCode, 5) << run.out << run.err;
  EXPECT_NE(run.err.find("inside the collection"), std::string::npos) << run.err;
  EXPECT_EQ(dry.exitCode, 5) << dry.out;
  EXPECT_EQ(ReadFile(dirs.collection + "/GAMES/EPBRIGHT.pat"), "new EPBRIGHT");
  EXPECT_EQ(ReadFile(dirs.midi + "/acpiano.pat"), "old acpiano");
}

// A backup directory on another disk (here: a directory outside both trees) is a directory of
// its own: the run backs up into it as into midi/backup.
TEST(PatchDirectoriesTest, ALinkToADirectoryElsewhereStaysAllowed) {
  TempDir root;
  const PatchDirs dirs(root);
  MakeExample(dirs);
  MakeDirs(root / "elsewhere");
  Link(root / "elsewhere", dirs.backup);
  const ProcessResult dry = RunOnDirs(dirs, {"-n", "0", "1"});
  EXPECT_EQ(dry.exitCode, 0) << dry.out << dry.err;
  const ProcessResult run = RunOnDirs(dirs, {"0", "1"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(ReadFile(dirs.midi + "/acpiano.pat"), "new BRIGHT");
  EXPECT_EQ(ReadFile(root / "elsewhere/acpiano.pat"), "old acpiano");
  const ProcessResult status = RunOnDirs(dirs, {"--status"});
  EXPECT_EQ(status.exitCode, 0) << status.out << status.err;
  EXPECT_NE(status.out.find("collection BRIGHT, backed up"), std::string::npos) << status.out;
}

}  // namespace
