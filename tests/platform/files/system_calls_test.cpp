// The system-call table: a call that a signal breaks off is made again, and one that had done its
// work before it was broken off counts as done.
#include "platform/files/system_calls.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/call_recorder.h"
#include "support/fixture.h"
#include "support/run.h"

namespace {

// Every name under midi/ (backup/ included) with its contents and stamp.
std::map<std::string, std::string> PatchFiles(const PatchDirs& dirs) {
  std::map<std::string, std::string> files;
  for (const std::string& dir : {dirs.midi, dirs.backup}) {
    for (const std::string& name : ListDir(dir)) {
      const std::string path = dir + "/" + name;
      if (name == "backup") continue;
      const timespec stamp = Mtime(path);
      files[path.substr(dirs.sound.size())] = ReadFile(path) + " @" + std::to_string(stamp.tv_sec) +
                                              "." + std::to_string(stamp.tv_nsec);
    }
  }
  return files;
}

struct Scenario {
  const char* name;
  std::vector<std::string> prepare;  // a form run before, unrecorded
  std::vector<std::string> args;
  const char* refused;      // a call that fails with EXDEV throughout (another file system)
  const char* refusedPath;  // ... where its path holds this
};

void PrintTo(const Scenario& s, std::ostream* out) {
  *out << s.name;
}

void MakeExample(const PatchDirs& dirs) {
  dirs.Inifile('0', kExampleMenu);
  for (const char* name : {"ACPIANO", "HONKY", "EPIANO1"}) {
    dirs.InstalledPatch(std::string(name) + ".pat", std::string("original ") + name);
    SetMtime(dirs.midi + "/" + name + ".pat", 600000000, 5);
  }
  dirs.CollectionPatch("BRIGHT.pat", "bright");
  dirs.CollectionPatch("HONKY.pat", "honky from the collection");
  dirs.CollectionPatch("GAMES/EPBRIGHT.pat", "epbright");
  for (const char* name : {"BRIGHT.pat", "HONKY.pat", "GAMES/EPBRIGHT.pat"})
    SetMtime(dirs.collection + "/" + name, 900000000, 7);
}

struct Outcome {
  int status = -1;
  std::map<std::string, std::string> files;
  std::vector<RecordedCall> calls;
};

// The scenario in fresh directories, `fault` (if any) added to the recorder.
Outcome Play(const Scenario& s, const CallFault* fault) {
  TempDir root;
  const PatchDirs dirs(root);
  MakeExample(dirs);
  if (!s.prepare.empty()) RunInProcess(s.prepare, &dirs.collection, &dirs.sound);
  Outcome outcome;
  {
    CallRecorder recorder;
    if (s.refused != nullptr)
      recorder.Fail(CallFault::On(s.refused).PathHolds(s.refusedPath).Error(EXDEV));
    if (fault != nullptr) recorder.Fail(*fault);
    outcome.status = RunInProcess(s.args, &dirs.collection, &dirs.sound);
    outcome.calls = recorder.Calls();
  }
  outcome.files = PatchFiles(dirs);
  return outcome;
}

class SystemCalls : public ::testing::TestWithParam<Scenario> {};

// A signal that breaks off any one call of a run, before the call or (for the calls that change
// names) after it did its work, changes nothing of what the run does: every call is made again,
// or judged done by what it left.
TEST_P(SystemCalls, ASignalThatBreaksOffAnyCallChangesNothing) {
  const Scenario& s = GetParam();
  // Calls that never wait, so no signal breaks them off; close has let go of its descriptor
  // whatever it answers, so it is broken off only after its work.
  const std::set<std::string> neverBroken = {"fdopendir", "closedir", "close"};
  const std::set<std::string> changesNames = {"linkat", "renameat2", "unlinkat", "mkdirat",
                                              "close"};
  const Outcome clean = Play(s, nullptr);
  ASSERT_EQ(clean.status, 0);
  std::map<std::string, int> counts;
  for (const RecordedCall& call : clean.calls) ++counts[call.name];
  EXPECT_GT(counts["renameat2"], 0);
  for (const auto& [name, count] : counts) {
    for (int k = 1; k <= count; ++k) {
      for (const bool after : {false, true}) {
        if (after ? changesNames.count(name) == 0 : neverBroken.count(name) != 0) continue;
        SCOPED_TRACE(name + " #" + std::to_string(k) + (after ? " after its work" : ""));
        CallFault fault = CallFault::On(name).Only(k).Error(EINTR);
        if (after) fault = std::move(fault).AfterTheCall();
        const Outcome broken = Play(s, &fault);
        EXPECT_EQ(broken.status, 0);
        EXPECT_EQ(broken.files, clean.files);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SystemCalls,
    ::testing::Values(
        Scenario{"InstallLinkingBackups", {}, {"0", "1"}, nullptr, ""},
        Scenario{"InstallCopyingBackups", {}, {"0", "1"}, "linkat", ""},
        Scenario{"RestoreByRename", {"0", "1"}, {"0", "0"}, nullptr, ""},
        // The backup's own rename refused, not one from the working folder in backup/, which
        // a run uses only where backup/ is on the file system of midi/.
        Scenario{"RestoreAcrossFileSystems", {"0", "1"}, {"0", "0"}, "renameat2", "/backup/A"}),
    [](const ::testing::TestParamInfo<Scenario>& run) { return std::string(run.param.name); });

}  // namespace
