// The planning step: each patch decided on the files as the steps before it leave them, without
// anything written, and the same plan carried out by the real operation.
#include "core/plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/operations.h"
#include "core/places.h"
#include "platform/console/headless.h"
#include "support/fixture.h"

namespace {

constexpr long kOld = 600000000;
constexpr long kNew = 1000000000;

class PlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HeadlessStart();
    MakeDirs(dirs.backup);
    SetDirectories(dirs.collection, dirs.sound);
    for (const char* name : {"acpiano", "honky"}) Put(dirs.midi + "/" + name + ".pat", "old", kOld);
    Put(dirs.collection + "/BRIGHT.pat", "bright", kNew);
    Put(dirs.collection + "/SOFT.pat", "soft", kNew + 10);
    Put(dirs.collection + "/HONKY.pat", "honky", kNew + 20);
  }
  void TearDown() override { SetDirectories("", ""); }

  static void Put(const std::string& path, const std::string& contents, long seconds) {
    WriteFile(path, contents);
    SetMtime(path, seconds);
  }

  std::vector<std::string> Described(char key, int16_t choice) const {
    PlanFiles files;
    StartPlan(files);
    std::vector<std::string> lines;
    PlanInifile(files, key, choice, [&](const PlanStep& step) {
      lines.push_back(DescribeStep(step));
      return true;
    });
    return lines;
  }

  TempDir root;
  PatchDirs dirs{root};
};

// A patch named on several lines: the first install makes the backup, the next one finds it, a
// line that asks for what the line before installed finds it installed, and a restore after an
// install puts back the backup that install made.
TEST_F(PlanTest, EachStepSeesTheStepsBeforeIt) {
  dirs.Inifile('0',
               "#*Twice*Restore*Go\n"
               "a*ACPIANO*BRIGHT\n"
               "b*ACPIANO*SOFT\n"
               "c*ACPIANO*SOFT\n"
               "d*ACPIANO*/\n"
               "e*ACPIANO*/\n"
               "f*HONKY*_\n"
               "g*CELLO*_\n"
               "h*HONKY*HRPSCHRD\n"
               "i*..\\X*_\n");
  const std::vector<std::string> expected = {
      "install BRIGHT as ACPIANO (backup made first)",
      "install SOFT as ACPIANO (backup exists)",
      "skip ACPIANO: already installed",
      "restore ACPIANO from backup",
      "skip ACPIANO: no backup",
      "install HONKY as HONKY (backup made first)",
      "skip CELLO: CELLO is not in the collection",
      "skip HONKY: HRPSCHRD is not in the collection",
      "skip ..\\X: unsafe name",
  };
  const std::vector<std::string> before = ListDir(dirs.backup);
  EXPECT_EQ(Described('0', 2), expected);
  EXPECT_EQ(ListDir(dirs.backup), before);
  EXPECT_EQ(ReadFile(dirs.midi + "/acpiano.pat"), "old");

  // The real run does what the plan said: ACPIANO ends as its original, HONKY as the collection's.
  ApplyInifile('0', 2);
  EXPECT_EQ(ReadFile(dirs.midi + "/acpiano.pat"), "old");
  EXPECT_EQ(ReadFile(dirs.midi + "/honky.pat"), "honky");
  EXPECT_EQ(ListDir(dirs.backup), std::vector<std::string>{"honky.pat"});
}

// Stamps before 1980 all pack to one value, so the bytes decide whether a patch is installed
// already, also the bytes that an earlier step of the plan puts in place.
TEST_F(PlanTest, StampsBefore1980CompareTheBytesTheStepsLeave) {
  constexpr long k1970 = 86400;
  Put(dirs.midi + "/acpiano.pat", "old", k1970);
  Put(dirs.collection + "/OLDCOPY.pat", "old", k1970 + 99999);
  Put(dirs.collection + "/NEWONE.pat", "new", k1970);
  dirs.Inifile('0',
               "#*Stamps*Restore*Go\n"
               "a*ACPIANO*OLDCOPY\n"
               "b*ACPIANO*NEWONE\n"
               "c*ACPIANO*NEWONE\n"
               "d*ACPIANO*OLDCOPY\n"
               "e*ACPIANO*OLDCOPY\n");
  EXPECT_EQ(Described('0', 2), (std::vector<std::string>{
                                   "skip ACPIANO: already installed",
                                   "install NEWONE as ACPIANO (backup made first)",
                                   "skip ACPIANO: already installed",
                                   "install OLDCOPY as ACPIANO (backup exists)",
                                   "skip ACPIANO: already installed",
                               }));
}

// A missing installed patch, a missing Inifile, and a backup directory that is a file.
TEST_F(PlanTest, WhatIsMissingOrInTheWay) {
  dirs.Inifile('0', "#*M*Restore*Go\nx*CELLO*BRIGHT\nx*ACPIANO*BRIGHT\n");
  ::rmdir(dirs.backup.c_str());
  WriteFile(dirs.backup, "a file");
  EXPECT_EQ(Described('0', 2),
            (std::vector<std::string>{"skip CELLO: not installed",
                                      "keep ACPIANO: backup directory is a file"}));
  EXPECT_EQ(Described('7', 2), std::vector<std::string>{"Inifile 7pats.ini not found"});
}

}  // namespace
