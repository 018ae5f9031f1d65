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

SystemCalls real;

void WatchBlockingCalls(bool linksFail) {
  real = sys;
  sys.flock = [](int fd, int operation) {
    if (operation == LOCK_EX) NoteBlockingCall("lock");
    return real.flock(fd, operation);
  };
  sys.linkat = [](int fromDir, const char* from, int toDir, const char* to, int flags) {
    NoteBlockingCall("link");
    return real.linkat(fromDir, from, toDir, to, flags);
  };
  if (linksFail) {
    // Another file system: the backup is a copy.
    sys.linkat = [](int, const char*, int, const char*, int) {
      NoteBlockingCall("link");
      errno = EXDEV;
      return -1;
    };
  }
  sys.renameat2 = [](int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    NoteBlockingCall("rename");
    return real.renameat2(fromDir, from, toDir, to, flags);
  };
  sys.copy_file_range = [](int in, off_t* inOffset, int out, off_t* outOffset, size_t count,
                           unsigned flags) {
    NoteBlockingCall("copy");
    return real.copy_file_range(in, inOffset, out, outOffset, count, flags);
  };
  sys.fsync = [](int fd) {
    NoteBlockingCall("flush");
    return real.fsync(fd);
  };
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
    SystemCallsRestorer restorer;
    WatchBlockingCalls(c.linksFail);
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
