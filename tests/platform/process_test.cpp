// The process services: command line, environment, exit steps, run-time error stops, heap.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/table.h"

namespace {

// Checks the process services: arguments, environment, exit steps, run-time error stops, held
// error lines, the heap's count of free bytes and ending by a signal. Code that may end the run
// goes through CaptureStop, which hands back the exit code and what went to standard output and
// standard error, so the test carries on. Exit steps run in the test's own process and leave their
// names in stepsRun, where their order can be read afterwards. Only the signal test forks, because
// there the process really has to die.
std::vector<std::string> stepsRun;
void StepOne() {
  stepsRun.push_back("one");
}
void StepTwo() {
  stepsRun.push_back("two");
}
void StepThree() {
  stepsRun.push_back("three");
}
// Plays the part of a step that gives the screen back; its line in the captured output shows
// whether the error message came after it.
void StepThatPrints() {
  std::printf("screen given back\n");
  stepsRun.push_back("prints");
}
// Raises a run-time error while the exit steps are already running, so one stop begins inside
// another.
void StepThatFails() {
  stepsRun.push_back("fails");
  RunTimeError(5, ErrorSite::kEraseFile, "erase", "/x", EACCES);
}

class ProcessTest : public ::testing::Test {
 protected:
  // The services keep their state for the whole process, so it is reset on both sides of each
  // test; stepsRun belongs to the tests and has to be emptied separately.
  void SetUp() override {
    ResetProcessState();
    stepsRun.clear();
  }
  void TearDown() override { ResetProcessState(); }
};

// The boundaries between argv entries do not settle the count: "0 1" in one entry makes two
// arguments, an empty entry makes none, and tabs and line ends separate just as blanks do.
TEST_F(ProcessTest, ArgumentsAreRunsOfCharactersAboveBlank) {
  struct Case {
    std::vector<const char*> argv;  // without the program's name
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{""}, {}},
      {{"0 1"}, {"0", "1"}},
      {{"  S  "}, {"S"}},
      {{"3", "a"}, {"3", "a"}},
      {{"a\tb\nc"}, {"a", "b", "c"}},
      {{"x", "", "y"}, {"x", "y"}},
      {{"1", "2", "3"}, {"1", "2", "3"}},
      {{"\xC3\xA9t\xC3\xA9"}, {"\xC3\xA9t\xC3\xA9"}},  // bytes above 127 belong to the argument
      {{"\"q r\""}, {"\"q", "r\""}},                   // no quoting
  };
  const auto shown = [](const Case& c) {
    std::string line = "arguments ";
    for (const char* a : c.argv) line += std::string("[") + a + "]";
    return line;
  };
  ForEachCase(cases, shown, [](const Case& c) {
    // The program's name goes in front, as the system passes it; it is not counted, so the
    // arguments start at 1.
    std::vector<const char*> argv = {"tlmenu"};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    SetProgramArguments(static_cast<int>(argv.size()), argv.data());
    ASSERT_EQ(ArgCount(), static_cast<int>(c.expected.size()));
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(ArgString(static_cast<int>(i) + 1), c.expected[i]);
    }
    // A number out of range gives an empty string and not a stop, and 0 does not give the
    // program's name.
    EXPECT_EQ(ArgString(ArgCount() + 1), "");
    EXPECT_EQ(ArgString(0), "");
  });
}

// EnvValue cuts a value to 255 characters, while EnvValueWhole gives all of it; both treat the
// name alike.
TEST_F(ProcessTest, EnvironmentNamesAreUpperCasedAndValuesCut) {
  const std::string longValue(300, 'v');
  // A name is cut to 31 characters for the look-up, so this one just fits, and the same name with
  // _AND_MORE added still finds it.
  const std::string name31 = "TLMTEST_NAME_OF_THIRTY_ONE_CHAR";
  ASSERT_EQ(name31.size(), 31u);
  setenv("TLMTEST_DIR", "C:\\Patches\\", 1);
  setenv("tlmtest_lower", "hidden", 1);
  setenv("TLMTEST_LONG", longValue.c_str(), 1);
  setenv("TLMTEST_EMPTY", "", 1);
  setenv(name31.c_str(), "cut name", 1);
  struct Case {
    std::string name;
    std::string value;
    std::string whole;
  };
  // The last row guards against matching by prefix: TLMTEST_DI must not find TLMTEST_DIR.
  const Case cases[] = {
      {"TLMTEST_DIR", "C:\\Patches\\", "C:\\Patches\\"},
      {"tlmtest_Dir", "C:\\Patches\\", "C:\\Patches\\"},
      {"tlmtest_lower", "", ""},  // looked up as TLMTEST_LOWER, which is not there
      {"TLMTEST_LONG", longValue.substr(0, 255), longValue},
      {"TLMTEST_EMPTY", "", ""},
      {"TLMTEST_MISSING", "", ""},
      {name31 + "_AND_MORE", "cut name", "cut name"},
      {"TLMTEST_DI", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name " + c.name);
    EXPECT_EQ(EnvValue(c.name), c.value);
    EXPECT_EQ(EnvValueWhole(c.name), c.whole);
  }
  // The environment is shared by the whole test program, so the names set here are taken out
  // again.
  for (const char* n : {"TLMTEST_DIR", "tlmtest_lower", "TLMTEST_LONG", "TLMTEST_EMPTY"}) {
    unsetenv(n);
  }
  unsetenv(name31.c_str());
}

// Steps run last registered first, so each can still rely on what was set up before it.
TEST_F(ProcessTest, TerminateRunsExitStepsInReverseOnce) {
  RegisterExitStep(StepOne);
  RegisterExitStep(StepTwo);
  RegisterExitStep(StepThree);
  Stop first = CaptureStop([] { Terminate(7); });
  EXPECT_TRUE(first.stopped);
  EXPECT_EQ(first.code, 7);
  EXPECT_EQ(stepsRun, (std::vector<std::string>{"three", "two", "one"}));
  EXPECT_EQ(first.out, "");

  // Emptied so that a step run a second time would show; the first stop used the steps up, and
  // this one must find none.
  stepsRun.clear();
  Stop second = CaptureStop([] { Terminate(0); });
  EXPECT_EQ(second.code, 0);
  EXPECT_TRUE(stepsRun.empty());
}

// The failing step was registered last and so runs first. Its error takes over the stop: the code
// becomes 5 instead of 0, StepOne still gets its turn, and the failing step is not started again,
// which would otherwise go round without end.
TEST_F(ProcessTest, ExitStepThatStopsTheRunLeavesTheOthersToRunOnce) {
  RegisterExitStep(StepOne);
  RegisterExitStep(StepThatFails);
  Stop stop = CaptureStop([] { Terminate(0); });
  EXPECT_EQ(stop.code, 5);
  EXPECT_EQ(stepsRun, (std::vector<std::string>{"fails", "one"}));
  EXPECT_EQ(stop.out, "Runtime error 005 at 0F2A:0050.\n");
}

// The numbered message goes to standard output, the reason to standard error. The number is padded
// to three digits and is also the exit code, and the offset after the colon follows the site, for
// example 0020 for kOpenFile.
TEST_F(ProcessTest, RunTimeErrorWritesItsMessageAfterTheExitSteps) {
  struct Case {
    int number;
    ErrorSite site;
    const char* operation;
    const char* path;
    // An errno value; with 0, as in the last row, the reason ends after the path and no system
    // text is added.
    int systemError;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {2, ErrorSite::kOpenFile, "open", "/c/x.pat", ENOENT,
       "screen given back\nRuntime error 002 at 0F2A:0020.\n",
       "tlmenu: open /c/x.pat: No such file or directory\n"},
      {101, ErrorSite::kWriteBlock, "write", "/s/midi/a.pat", ENOSPC,
       "screen given back\nRuntime error 101 at 0F2A:0038.\n",
       "tlmenu: write /s/midi/a.pat: No space left on device\n"},
      {152, ErrorSite::kReadText, "read", "/c/tonedex/0pats.ini", EIO,
       "screen given back\nRuntime error 152 at 0F2A:0018.\n",
       "tlmenu: read /c/tonedex/0pats.ini: Input/output error\n"},
      {3, ErrorSite::kMakeDirectory, "make directory", "/midi/backup", 0,
       "screen given back\nRuntime error 003 at 0F2A:0058.\n",
       "tlmenu: make directory /midi/backup\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    stepsRun.clear();
    // Registered anew each round, since every stop uses its steps up.
    RegisterExitStep(StepThatPrints);
    Stop stop =
        CaptureStop([&] { RunTimeError(c.number, c.site, c.operation, c.path, c.systemError); });
    EXPECT_TRUE(stop.stopped);
    EXPECT_EQ(stop.code, c.number);
    EXPECT_EQ(stop.out, c.out);
    EXPECT_EQ(stop.err, c.err);
    EXPECT_EQ(stepsRun, std::vector<std::string>{"prints"});
  }
}

// While the terminal shows the program's screen, lines for standard error wait; they come out
// whole and in order once it is given back, which the exit steps do before a stop's own reason.
TEST_F(ProcessTest, HeldErrorLinesComeOutWhenTheTerminalIsGivenBack) {
  const Stop released = CaptureStop([] {
    HoldErrorLines();
    WriteErrorLine("tlmenu: tonedex/0pats.ini:5: unsafe name ..\\..\\outside\\secret, passed over");
    WriteErrorLine("tlmenu: second");
    // Flushed before the size is taken, so that text still in the stream's buffer would count as
    // written.
    std::fflush(stderr);
    struct stat written {};
    fstat(STDERR_FILENO, &written);
    EXPECT_EQ(written.st_size, 0) << "nothing reaches standard error while the lines are held";
    // Writes the waiting lines in the order they came and ends the holding, so the next line goes
    // straight out.
    ReleaseErrorLines();
    WriteErrorLine("tlmenu: after");
  });
  EXPECT_EQ(released.err,
            "tlmenu: tonedex/0pats.ini:5: unsafe name ..\\..\\outside\\secret, passed over\n"
            "tlmenu: second\ntlmenu: after\n");

  // A stop that ends the run writes the held lines before its reason; lines still held when
  // nothing gives the terminal back are not written over the program's screen.
  const Stop stopped = CaptureStop([] {
    HoldErrorLines();
    WriteErrorLine("tlmenu: held");
    // Nothing calls ReleaseErrorLines here; the stop itself has to let the held line out ahead of
    // its own reason.
    RunTimeError(5, ErrorSite::kEraseFile, "erase", "/x", EACCES);
  });
  EXPECT_EQ(stopped.err, "tlmenu: held\ntlmenu: erase /x: Permission denied\n");
  const Stop lost = CaptureStop([] {
    HoldErrorLines();
    WriteErrorLine("tlmenu: never given back");
  });
  EXPECT_EQ(lost.err, "");
  ResetProcessState();
}

// Follows the count of free bytes through exact sizes: 1000 less 600 leaves 400, a request for 401
// stops the run with 203 and takes nothing, and a request for exactly 400 succeeds and leaves 0.
TEST_F(ProcessTest, HeapBlocksComeFromTheLargestFreeBlock) {
  SetLargestFreeBlock(1000);
  void* block = AllocateBlock(600);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(LargestFreeBlock(), 400u);
  Stop tooBig = CaptureStop([] { AllocateBlock(401); });
  EXPECT_EQ(tooBig.code, 203);
  EXPECT_EQ(tooBig.out, "Runtime error 203 at 0F2A:0090.\n");
  EXPECT_EQ(tooBig.err, "tlmenu: allocate 401 bytes: Cannot allocate memory\n");
  EXPECT_EQ(LargestFreeBlock(), 400u);
  void* rest = AllocateBlock(400);
  EXPECT_EQ(LargestFreeBlock(), 0u);
  // The caller passes the size back, and it has to be the size asked for, or the count would not
  // return to 1000.
  ReleaseBlock(rest, 400);
  ReleaseBlock(block, 600);
  EXPECT_EQ(LargestFreeBlock(), 1000u);
}

// A page of 255 x 255 cells at two bytes each is 130050 bytes, so two of them need 260100.
TEST_F(ProcessTest, HeapAtStartHoldsTheLargestScreenCopy) {
  // Twice a 255 x 255 text page of character and attribute.
  EXPECT_GE(LargestFreeBlock(), 2u * 255 * 255 * 2);
}

// Caught, SIGINT and SIGTERM only note their number (the first one), and an ignored one stays
// ignored. The process then ends by the signal noted, even where the signal was blocked or caught
// when it ends, so that a shell sees 128 + its number.
TEST_F(ProcessTest, EndingSignalsAreNotedAndTheProcessEndsByThem) {
  struct Case {
    const char* name;
    bool ignoreSigterm;
    // Raised in this order; the number expected is that of the first one not ignored.
    std::vector<int> raised;
    int noted;
  };
  const Case cases[] = {
      {"SIGINT", false, {SIGINT}, SIGINT},
      {"SIGTERM, then SIGINT", false, {SIGTERM, SIGINT}, SIGTERM},
      {"SIGTERM ignored at start", true, {SIGTERM, SIGINT}, SIGINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a process of its own, because its end by a signal is the result looked at
    // and would otherwise end the test program.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Has to come before CatchEndingSignals, which must find the signal ignored and leave it so;
      // SIGINT is then the first one noted.
      if (c.ignoreSigterm) std::signal(SIGTERM, SIG_IGN);
      CatchEndingSignals();
      for (int sig : c.raised) raise(sig);
      // _exit leaves out the exit handlers and stream buffers inherited from the test program. An
      // ordinary exit with 1 also fails the parent's WIFSIGNALED check, so a wrong number cannot
      // pass unseen.
      if (EndingSignal() != c.noted) _exit(1);
      StopCatchingEndingSignals();
      // Blocked and caught again by the time the process ends.
      sigset_t block;
      // A blocked signal would only stay pending and a caught one would only be noted again, so
      // EndBySignal has to get past both for the process to die.
      sigemptyset(&block);
      sigaddset(&block, c.noted);
      sigprocmask(SIG_BLOCK, &block, nullptr);
      CatchEndingSignals();
      // The number is read only now, so it must have outlived the stop and the second start of
      // catching.
      EndBySignal(EndingSignal());
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    // A shell would report this as 130 for SIGINT, which is signal 2, and as 143 for SIGTERM,
    // which is 15.
    EXPECT_EQ(WTERMSIG(status), c.noted);
  }
}

}  // namespace
