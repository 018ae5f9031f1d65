// What the screen shows while the work blocks: every call that can take long (the wait for the
// lock, a link, a copy, a flush to the disk, a rename) finds the screen up to date with the
// console's model, so that the progress window and its status line are seen while a patch of
// gigabytes is copied, not only once a later line comes out.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/console/backend.h"
#include "platform/console/headless.h"
#include "platform/console/pc_start.h"
#include "platform/files/system_calls.h"
#include "support/call_recorder.h"
#include "support/fixture.h"
#include "support/headless_watcher.h"
#include "support/run.h"

namespace {

// Whether the model changed since the backend last showed it, and the calls that blocked while it
// had: what the user would not have seen.
bool modelAhead = false;
std::vector<std::string> blockedUnseen;
int blockingCalls = 0;

void NoteBlockingCall(const char* name) {
  ++blockingCalls;
  if (modelAhead) blockedUnseen.push_back(name);
}

class FlushWatcher : public HeadlessWatcher {
 public:
  FlushWatcher() : HeadlessWatcher(false) {}
  const char* Name() const override { return "flush watcher"; }
  void CharacterWritten(int, int, uint8_t) override { modelAhead = true; }
  void CursorMoved() override { modelAhead = true; }
  void LineFed() override { modelAhead = true; }
  void ScreenReset() override { modelAhead = true; }
  void Flush() override { modelAhead = false; }
};

void WatchBlockingCalls(CallRecorder& recorder, bool linksFail) {
  recorder.Fail(CallFault::On("flock").FlagsHold(LOCK_EX).Before([] { NoteBlockingCall("lock"); }));
  // Another file system when links fail: the backup is a copy.
  recorder.Fail(CallFault::On("linkat").Error(linksFail ? EXDEV : 0).Before([] {
    NoteBlockingCall("link");
  }));
  recorder.Fail(CallFault::On("renameat2").Before([] { NoteBlockingCall("rename"); }));
  recorder.Fail(CallFault::On("copy_file_range").Before([] { NoteBlockingCall("copy"); }));
  recorder.Fail(CallFault::On("fsync").Before([] { NoteBlockingCall("flush"); }));
}

TEST(ScreenBeforeBlocking, EveryBlockingCallFindsTheScreenUpToDate) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool linksFail;
  };
  const std::vector<Case> cases = {
      {"install all, backups linked", {"S"}, false},
      {"install all, backups copied", {"S"}, true},
      {"a menu choice", {"0", "1"}, false},
      {"restore all", {"R"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    PatchDirs dirs(root);
    dirs.Inifile('0', "#*Pianos*Factory*Bright\nGrand*AAA*BBB\n");
    for (const char* name : {"AAA", "BBB"}) {
      dirs.InstalledPatch(std::string(name) + ".pat", "old");
      dirs.CollectionPatch(std::string(name) + ".pat", "new");
      SetMtime(dirs.collection + "/" + name + ".pat", 1000000000);
    }
    if (c.args[0] == "R") {
      MakeDirs(dirs.backup);
      WriteFile(dirs.backup + "/AAA.pat", "original");
    }
    SetPatchEnvironment(&dirs.collection, &dirs.sound);
    CallRecorder recorder;
    WatchBlockingCalls(recorder, c.linksFail);
    modelAhead = false;
    blockedUnseen.clear();
    blockingCalls = 0;
    StartPcConsole(std::make_unique<FlushWatcher>(), 25);
    EXPECT_EQ(RunProgramWith(c.args), 0);
    EXPECT_GT(blockingCalls, 1) << "the case blocks";
    EXPECT_EQ(blockedUnseen, std::vector<std::string>{});
  }
  HeadlessStart();
}

}  // namespace
