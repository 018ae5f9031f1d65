// A command-line run ended by SIGINT or SIGTERM: the patch in hand is finished, no other is
// started, and the run's status says which signal ended it. The signal comes while the status line
// of the first copy is being written, from a backend that watches the text output.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "platform/console/backend.h"
#include "platform/console/console.h"
#include "platform/console/headless.h"
#include "platform/console/pc_start.h"
#include "platform/files/system_calls.h"
#include "platform/process.h"
#include "support/call_recorder.h"
#include "support/fixture.h"
#include "support/headless_watcher.h"
#include "support/run.h"

namespace {

constexpr int kStatusRow = 12;

class SignalAtFirstCopy : public HeadlessWatcher {
 public:
  explicit SignalAtFirstCopy(int sig) : HeadlessWatcher(false), sig_(sig) {}
  const char* Name() const override { return "signal at the first copy"; }
  void CharacterWritten(int column, int row, uint8_t character) override {
    if (sent_ || row != kStatusRow) return;
    const std::string status = RowText(kStatusRow);
    if (status.find("Copying:") == std::string::npos) return;
    sent_ = true;
    raise(sig_);
  }

 private:
  int sig_;
  bool sent_ = false;
};

TEST(EndingSignal, ACommandLineRunFinishesThePatchInHandAndStartsNoOther) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
    TempDir root;
    PatchDirs dirs(root);
    for (const char* name : {"AAA", "BBB", "CCC"}) {
      dirs.InstalledPatch(std::string(name) + ".pat", "old");
      dirs.CollectionPatch(std::string(name) + ".pat", "new");
      SetMtime(dirs.collection + "/" + name + ".pat", 1000000000);
    }
    SetPatchEnvironment(&dirs.collection, &dirs.sound);
    StartPcConsole(std::make_unique<SignalAtFirstCopy>(sig), 25);
    const int status = RunProgramWith({"S"});
    EXPECT_EQ(status, 128 + sig);
    EXPECT_EQ(EndingSignal(), sig);
    EXPECT_EQ(ReadFile(dirs.midi + "/AAA.pat"), "new");
    EXPECT_EQ(ReadFile(dirs.backup + "/AAA.pat"), "old");
    EXPECT_EQ(ReadFile(dirs.midi + "/BBB.pat"), "old");
    EXPECT_EQ(ReadFile(dirs.midi + "/CCC.pat"), "old");
    EXPECT_EQ(ListDir(dirs.backup), std::vector<std::string>{"AAA.pat"});
    EXPECT_EQ(ListDir(dirs.midi),
              (std::vector<std::string>{"AAA.pat", "BBB.pat", "CCC.pat", "backup"}))
        << "no temporary left behind";
    // The handlers are gone with the run: a signal now would end this process.
    struct sigaction now {};
    sigaction(sig, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
  }
  ResetEndingSignalState();
  HeadlessStart();
}

// The patch in hand is finished after the signal, and a stop it meets then is the run's answer:
// its number tells what went wrong, which 130 would hide.
TEST(EndingSignal, AStopAfterTheSignalGivesItsOwnNumber) {
  TempDir root;
  PatchDirs dirs(root);
  for (const char* name : {"AAA", "BBB"}) {
    dirs.InstalledPatch(std::string(name) + ".pat", "old");
    dirs.CollectionPatch(std::string(name) + ".pat", "new");
    SetMtime(dirs.collection + "/" + name + ".pat", 1000000000);
  }
  SetPatchEnvironment(&dirs.collection, &dirs.sound);
  StartPcConsole(std::make_unique<SignalAtFirstCopy>(SIGINT), 25);
  int status = -1;
  {
    CallRecorder recorder;
    recorder.Fail(CallFault::On("renameat2").PathHolds("AAA").Error(EIO));
    status = RunProgramWith({"S"});
  }
  EXPECT_EQ(status, 152);
  EXPECT_EQ(EndingSignal(), SIGINT);
  EXPECT_EQ(ReadFile(dirs.midi + "/AAA.pat"), "old");
  EXPECT_EQ(ReadFile(dirs.midi + "/BBB.pat"), "old");
  ResetEndingSignalState();
  HeadlessStart();
}

// Another run holds the lock: the wait for it ends with the signal, and nothing is changed, not
// even the temporaries that the other run is writing (only a holder of the lock may take them for
// stale).
TEST(EndingSignal, ACommandLineRunWaitingForTheLockStopsWaiting) {
  TempDir root;
  PatchDirs dirs(root);
  dirs.InstalledPatch("AAA.pat", "old");
  dirs.CollectionPatch("AAA.pat", "new");
  SetMtime(dirs.collection + "/AAA.pat", 1000000000);
  MakeDirs(dirs.backup);
  WriteFile(dirs.midi + "/.tlmenu.4711.BBB.pat", "the other run's copy");
  WriteFile(dirs.backup + "/.tlmenu.4711.BBB.pat", "the other run's backup");
  SetPatchEnvironment(&dirs.collection, &dirs.sound);
  seam::SystemCallsRestorer restorer;
  static int waits;
  waits = 0;
  seam::sys.flock = [](int, int operation) {
    if (operation != LOCK_EX) return 0;
    // The wait is interrupted a few times by signals that end nothing before SIGINT comes.
    if (++waits == 3) raise(SIGINT);
    if (waits == 10) return 0;  // the other run has ended
    errno = EINTR;
    return -1;
  };
  HeadlessStart();
  EXPECT_EQ(RunProgramWith({"S"}), 128 + SIGINT);
  EXPECT_EQ(waits, 3);
  EXPECT_EQ(ReadFile(dirs.midi + "/AAA.pat"), "old");
  EXPECT_EQ(ListDir(dirs.backup), std::vector<std::string>{".tlmenu.4711.BBB.pat"});
  EXPECT_EQ(ReadFile(dirs.midi + "/.tlmenu.4711.BBB.pat"), "the other run's copy");
  ResetEndingSignalState();
}

}  // namespace
