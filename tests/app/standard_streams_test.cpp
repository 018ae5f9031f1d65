// A run started with odd standard descriptors: some of them closed, or an output whose reader has
// gone away. Neither may change what the run does to the patches.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/start/start.h"
#include "support/fixture.h"

namespace {

const std::vector<std::string> kNames = {"acpiano", "bright", "honky", "organ1", "strings"};

// A sound directory whose patches all have newer ones in the collection.
struct InstallAllRun {
  InstallAllRun() {
    for (const std::string& name : kNames) {
      dirs.InstalledPatch(name + ".pat", "old " + name);
      SetMtime(dirs.midi + "/" + name + ".pat", 600000000);
      dirs.CollectionPatch(name + ".pat", "new " + name);
    }
  }

  // Runs `tlmenu S` with the descriptors that `arrange` leaves in the child, SIGPIPE at its
  // default action as a shell would leave it. Returns the exit code.
  int Run(const std::function<void()>& arrange) const {
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("TIMBREX", dirs.collection.c_str(), 1);
      setenv("WAVEHOME", dirs.sound.c_str(), 1);
      signal(SIGPIPE, SIG_DFL);
      arrange();
      char* argv[] = {const_cast<char*>(TLMENU_BINARY), const_cast<char*>("S"), nullptr};
      execv(TLMENU_BINARY, argv);
      _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return ExitCodeOf(status);
  }

  // Every installed patch is the collection's, every backup the original.
  void ExpectAllInstalled() const {
    for (const std::string& name : kNames) {
      EXPECT_EQ(ReadFile(dirs.midi + "/" + name + ".pat"), "new " + name);
      EXPECT_EQ(ReadFile(dirs.backup + "/" + name + ".pat"), "old " + name);
    }
  }

  TempDir root;
  PatchDirs dirs{root};
};

// A closed standard descriptor would go to the next file the program opens, and the progress
// lines would land in a patch, or keys be read from one: the platform's start opens each closed
// one on the null device and leaves the others be.
TEST(StandardStreams, ClosedDescriptorsAreOpenedOnTheNullDevice) {
  TempDir dir;
  const std::string other = dir / "other";
  WriteFile(other, "");
  struct stat null {};
  ASSERT_EQ(stat("/dev/null", &null), 0);
  const std::vector<std::vector<int>> cases = {{0}, {1}, {2}, {0, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : cases) {
    SCOPED_TRACE(testing::PrintToString(closed));
    const pid_t pid = fork();
    if (pid == 0) {
      // The open ones are a plain file, so that no terminal is taken over in the child.
      const int file = open(other.c_str(), O_RDWR);
      for (int fd = 0; fd <= 2; ++fd) dup2(file, fd);
      close(file);
      for (int fd : closed) close(fd);
      StartPlatformConsole();
      int wrong = 0;  // bit n: descriptor n is not what it should be
      for (int fd = 0; fd <= 2; ++fd) {
        struct stat st {};
        const bool wasClosed = std::find(closed.begin(), closed.end(), fd) != closed.end();
        bool right = fstat(fd, &st) == 0;
        if (right && wasClosed) {
          right = S_ISCHR(st.st_mode) && st.st_rdev == null.st_rdev;
        } else if (right) {
          right = S_ISREG(st.st_mode);
        }
        if (!right) wrong |= 1 << fd;
      }
      _exit(wrong);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(ExitCodeOf(status), 0) << "bit n set: descriptor n is wrong";
  }
}

// `tlmenu S | head -1`: once the reader has gone, the run goes on without its output rather than
// ending by SIGPIPE half way through the set.
TEST(StandardStreams, AReaderThatGoesAwayOnlyLosesTheOutput) {
  const InstallAllRun run;
  const int code = run.Run([] {
    int ends[2];
    if (pipe(ends) != 0) _exit(126);
    dup2(ends[1], 1);
    close(ends[0]);
    close(ends[1]);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 2);
  });
  EXPECT_EQ(code, 0);
  run.ExpectAllInstalled();
}

}  // namespace
