// A look that fails (an I/O error, a folder that may not be searched) is never taken for a file
// that is not there: on the collection's side it passes that patch over, on the sound card's side
// it stops the run, and the dry run and the check say the same.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "support/call_recorder.h"
#include "support/capture.h"
#include "support/fixture.h"
#include "support/run.h"

namespace {

constexpr uid_t kNobody = 65534;

void MakeExample(const PatchDirs& dirs) {
  dirs.Inifile('0', kExampleMenu);
  for (const char* name : {"ACPIANO", "HONKY", "EPIANO1"})
    dirs.InstalledPatch(std::string(name) + ".pat", std::string("original ") + name);
  dirs.CollectionPatch("BRIGHT.pat", "bright");
  dirs.CollectionPatch("HONKY.pat", "honky from the collection");
  dirs.CollectionPatch("GAMES/EPBRIGHT.pat", "epbright");
  for (const char* name : {"BRIGHT.pat", "HONKY.pat", "GAMES/EPBRIGHT.pat"})
    SetMtime(dirs.collection + "/" + name, 900000000);
}

// The real case: a collection folder of mode 0644 (readable, not searchable) as an ordinary user.
// The patch in it is passed over with its path and reason, the rest of the choice is done.
TEST(FailedLook, ACollectionFolderThatCannotBeSearchedPassesItsPatchOver) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  TempDir root;
  const PatchDirs dirs(root);
  MakeExample(dirs);
  ChownTree(root.path(), kNobody);
  chmod((dirs.collection + "/GAMES").c_str(), 0644);
  const std::map<std::string, std::string> env = {{"TIMBREX", dirs.collection},
                                                  {"WAVEHOME", dirs.sound}};
  auto asNobody = [&](const std::vector<std::string>& args) {
    std::vector<std::string> command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                        "--clear-groups", TLMENU_BINARY};
    command.insert(command.end(), args.begin(), args.end());
    return RunCommand(command, env);
  };
  const std::string why = "cannot look at " + dirs.collection + "/GAMES/EPBRIGHT.pat";

  const ProcessResult dry = asNobody({"-n", "0", "1"});
  EXPECT_EQ(dry.exitCode, 65) << dry.err;
  EXPECT_NE(dry.out.find("keep EPIANO1: " + why + " (Permission denied)\n"), std::string::npos)
      << dry.out;

  const ProcessResult check = asNobody({"--check"});
  EXPECT_EQ(check.exitCode, 65);
  EXPECT_NE(check.out.find("tonedex/0pats.ini:5: error: collection patch GAMES\\EPBRIGHT cannot "
                           "be looked at: " +
                           dirs.collection + "/GAMES/EPBRIGHT.pat: Permission denied (choice 1)"),
            std::string::npos)
      << check.out;

  const ProcessResult run = asNobody({"0", "1"});
  EXPECT_EQ(run.exitCode, 65) << run.err;
  EXPECT_NE(run.err.find("tonedex/0pats.ini:5: EPIANO1 kept: " + why + ": Permission denied"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(ReadFile(dirs.midi + "/ACPIANO.pat"), "bright");
  EXPECT_EQ(ReadFile(dirs.midi + "/HONKY.pat"), "honky from the collection");
  EXPECT_EQ(ReadFile(dirs.midi + "/EPIANO1.pat"), "original EPIANO1");
}

// On the sound card's side a failed look is a run-time error stop with its number, the path and
// the reason, where the plan meets it; the dry run foresees it in the same place.
TEST(FailedLook, AnInstalledPatchOrBackupThatCannotBeLookedAtStopsTheRun) {
  struct Case {
    const char* name;
    std::vector<std::string> prepare;  // run before, without faults
    std::vector<std::string> form;
    std::string failed;  // below the sound directory
    int err;
    int stop;
    // The listing gives no entry's type. A run, which moves a backup by its name, otherwise takes
    // it for a regular file on the listing's word and asks the system nothing more of it (its
    // rename would meet what the look met); without the type it looks, as the dry run does.
    bool untyped = false;
  };
  const std::vector<Case> cases = {
      {"an installed patch, I/O error", {}, {"0", "1"}, "/midi/HONKY.pat", EIO, 152},
      {"a backup, refused, the listing without types",
       {"0", "1"},
       {"0", "0"},
       "/midi/backup/HONKY.pat",
       EACCES,
       5,
       true},
      {"a backup met by the walk of R, the listing without types",
       {"0", "1"},
       {"R"},
       "/midi/backup/HONKY.pat",
       EACCES,
       5,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const PatchDirs dirs(root);
    MakeExample(dirs);
    if (!c.prepare.empty()) RunInProcess(c.prepare, &dirs.collection, &dirs.sound);
    const std::string failed = RecordedPath(dirs.sound + c.failed);
    const std::string installedHonky = ReadFile(dirs.midi + "/HONKY.pat");
    const std::string stopLine = "stop: cannot look at " + failed + ": " + std::strerror(c.err) +
                                 " (error " + std::to_string(c.stop) + ")\n";
    int dryStatus = -1, runStatus = -1;
    const Stop dry = CaptureStop([&] {
      CallRecorder recorder;
      if (c.untyped) recorder.ListingWithoutTypes();
      recorder.Fail(CallFault::On("fstatat").PathIs(failed).Error(c.err));
      SetPatchEnvironment(&dirs.collection, &dirs.sound);
      std::vector<const char*> argv = {"tlmenu", "-n"};
      for (const std::string& arg : c.form) argv.push_back(arg.c_str());
      argv.push_back(nullptr);
      dryStatus = AnswerOption(static_cast<int>(argv.size()) - 1, argv.data()).value_or(-1);
    });
    EXPECT_EQ(dryStatus, c.stop);
    EXPECT_NE(dry.out.find(stopLine), std::string::npos) << dry.out;
    const Stop run = CaptureStop([&] {
      CallRecorder recorder;
      if (c.untyped) recorder.ListingWithoutTypes();
      recorder.Fail(CallFault::On("fstatat").PathIs(failed).Error(c.err));
      runStatus = RunInProcess(c.form, &dirs.collection, &dirs.sound);
    });
    EXPECT_EQ(runStatus, c.stop);
    EXPECT_NE(run.err.find("tlmenu: look at " + failed + ": " + std::strerror(c.err)),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFile(dirs.midi + "/HONKY.pat"), installedHonky);
  }
}

// The run looks again at the name it replaces just before it changes anything: a look that fails
// only then, after the plan saw the file, stops the run as well. Taken for absent, the installed
// patch was replaced with no backup made, and the original was gone.
TEST(FailedLook, ALookThatFailsWhenTheChangeIsMadeStopsTheRun) {
  struct Case {
    const char* name;
    std::string failed;  // below the sound directory
    int err;
    int stop;
  };
  const std::vector<Case> cases = {
      {"the installed patch, I/O error", "/midi/HONKY.pat", EIO, 152},
      {"the installed patch, refused", "/midi/HONKY.pat", EACCES, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const PatchDirs dirs(root);
    MakeExample(dirs);
    const std::string failed = RecordedPath(dirs.sound + c.failed);
    int status = -1;
    const Stop run = CaptureStop([&] {
      CallRecorder recorder;
      // The plan's own look is answered; every later one fails.
      recorder.Fail(CallFault::On("fstatat").PathIs(failed).From(2).Error(c.err));
      status = RunInProcess({"0", "1"}, &dirs.collection, &dirs.sound);
    });
    EXPECT_EQ(status, c.stop);
    EXPECT_NE(run.err.find("tlmenu: look at " + failed + ": " + std::strerror(c.err)),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFile(dirs.midi + "/HONKY.pat"), "original HONKY");
    EXPECT_FALSE(FileExists(dirs.midi + "/backup/HONKY.pat"));
  }
}

// --status looks at the installed patches and backups itself: one it could not look at is not
// "not installed" nor "original", it stops with the path and the reason.
TEST(FailedLook, StatusStopsOnAPatchItCannotLookAt) {
  TempDir root;
  const PatchDirs dirs(root);
  MakeExample(dirs);
  const std::string failed = RecordedPath(dirs.midi + "/HONKY.pat");
  int status = -1;
  const Stop answer = CaptureStop([&] {
    CallRecorder recorder;
    recorder.Fail(CallFault::On("fstatat").PathIs(failed).Error(EIO));
    SetPatchEnvironment(&dirs.collection, &dirs.sound);
    const char* argv[] = {"tlmenu", "--status", "0", nullptr};
    status = AnswerOption(3, argv).value_or(-1);
  });
  EXPECT_EQ(status, 152);
  EXPECT_NE(answer.err.find("tlmenu: look at " + failed + ": Input/output error"),
            std::string::npos)
      << answer.err;
  EXPECT_EQ(answer.out.find("not installed"), std::string::npos) << answer.out;
}

// --check does not call a menu folder it could not look at missing.
TEST(FailedLook, CheckSaysTheMenuFolderCouldNotBeLookedAt) {
  TempDir root;
  const PatchDirs dirs(root);
  MakeExample(dirs);
  const std::string failed = RecordedPath(dirs.collection + "/tonedex");
  int status = -1;
  const Stop answer = CaptureStop([&] {
    CallRecorder recorder;
    recorder.Fail(CallFault::On("fstatat").PathIs(failed).Error(EIO));
    SetPatchEnvironment(&dirs.collection, &dirs.sound);
    const char* argv[] = {"tlmenu", "--check", nullptr};
    status = AnswerOption(2, argv).value_or(-1);
  });
  EXPECT_EQ(status, 65);
  EXPECT_NE(answer.out.find("tonedex: error: cannot be looked at: Input/output error"),
            std::string::npos)
      << answer.out;
  EXPECT_EQ(answer.out.find("no such directory"), std::string::npos) << answer.out;
}

// A walk over the whole collection (S) meets a collection patch that cannot be looked at in the
// listing: it is passed over with its reason, as one named by a menu is, and the rest installed.
TEST(FailedLook, AWalkOverTheCollectionPassesOverAPatchThatCannotBeLookedAt) {
  TempDir root;
  const PatchDirs dirs(root);
  MakeExample(dirs);
  const std::string failed = RecordedPath(dirs.collection + "/BRIGHT.pat");
  dirs.InstalledPatch("BRIGHT.pat", "original BRIGHT");
  int status = -1;
  const Stop run = CaptureStop([&] {
    CallRecorder recorder;
    recorder.Fail(CallFault::On("fstatat").PathIs(failed).Error(EIO));
    status = RunInProcess({"S"}, &dirs.collection, &dirs.sound);
  });
  EXPECT_EQ(status, 65);
  EXPECT_NE(run.err.find("BRIGHT kept: cannot look at " + failed + ": Input/output error"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(ReadFile(dirs.midi + "/BRIGHT.pat"), "original BRIGHT");
  EXPECT_EQ(ReadFile(dirs.midi + "/HONKY.pat"), "honky from the collection");
}

// Two patches dated before 1980 carry one stamp, so their bytes decide whether the install is
// needed. Bytes that cannot be read decide nothing: taken for "different", the patch was replaced
// with exit 0 although the sound card's disk was failing under it. A collection patch that cannot
// be read is passed over; an installed patch stops the run with the error's number. The dry run
// foresees the same, and --status stops as well.
TEST(FailedLook, BytesThatCannotBeComparedDecideNothing) {
  struct Case {
    const char* name;
    std::string failed;  // below the test's root
    const char* entry;
    int err;
    int status;  // the run's, the dry run's and --status's
  };
  const std::vector<Case> cases = {
      {"installed patch, read", "/wavehome/midi/HONKY.pat", "read", EIO, 152},
      {"installed patch, open", "/wavehome/midi/HONKY.pat", "openat", EACCES, 5},
      {"collection patch, read", "/timbrex/HONKY.pat", "read", EIO, 65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const PatchDirs dirs(root);
    MakeExample(dirs);
    dirs.InstalledPatch("HONKY.pat", "honky from the collection");
    SetMtime(dirs.midi + "/HONKY.pat", 86400);
    SetMtime(dirs.collection + "/HONKY.pat", 86400);
    const std::string failed = RecordedPath(root.path() + c.failed);
    auto failing = [&] { return CallFault::On(c.entry).PathIs(failed).Error(c.err); };
    const auto answer = [&](std::vector<const char*> argv) {
      int status = -1;
      const Stop said = CaptureStop([&] {
        CallRecorder recorder;
        recorder.Fail(failing());
        SetPatchEnvironment(&dirs.collection, &dirs.sound);
        argv.push_back(nullptr);
        status = AnswerOption(static_cast<int>(argv.size()) - 1, argv.data()).value_or(-1);
      });
      return std::make_pair(status, said);
    };
    const auto [dryStatus, dry] = answer({"tlmenu", "-n", "S"});
    EXPECT_EQ(dryStatus, c.status);
    const std::string reason = std::strerror(c.err);
    const std::string dryLine = c.status == 65
                                    ? "keep HONKY: cannot look at " + failed + " (" + reason + ")\n"
                                    : "stop: cannot look at " + failed + ": " + reason +
                                          " (error " + std::to_string(c.status) + ")\n";
    EXPECT_NE(dry.out.find(dryLine), std::string::npos) << dry.out;
    int runStatus = -1;
    const Stop run = CaptureStop([&] {
      CallRecorder recorder;
      recorder.Fail(failing());
      runStatus = RunInProcess({"S"}, &dirs.collection, &dirs.sound);
    });
    EXPECT_EQ(runStatus, c.status);
    EXPECT_NE(run.err.find(failed + ": " + reason), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(dirs.midi + "/HONKY.pat"), "honky from the collection");
    EXPECT_FALSE(FileExists(dirs.backup + "/HONKY.pat"));
    if (c.status != 65) {
      const auto [statusStatus, status] = answer({"tlmenu", "--status", "0"});
      EXPECT_EQ(statusStatus, c.status) << status.out << status.err;
    }
  }
}

// A directory that could not be looked at is not said to be missing or no directory: every form
// gives the look's own reason, and the number the run would stop with.
TEST(FailedLook, ADirectoryThatCannotBeLookedAtIsSaidWithItsReason) {
  struct Case {
    const char* name;
    std::vector<std::string> form;
    std::string failed;  // below the test's root
    int err;
    int status;
    std::string said;  // with FAILED for the path and REASON for the system's words
    bool onOutput;     // standard output, else standard error
  };
  const std::string timbrexSaid = "TIMBREX names \"FAILED\", which cannot be looked at: REASON\n";
  const std::vector<Case> cases = {
      {"collection, run", {"S"}, "/timbrex", EIO, 1, timbrexSaid, false},
      {"collection, dry run", {"-n", "0", "1"}, "/timbrex", EIO, 1, timbrexSaid, false},
      {"collection, --status", {"--status"}, "/timbrex", EACCES, 1, timbrexSaid, false},
      {"collection, --check", {"--check"}, "/timbrex", EIO, 1, timbrexSaid, false},
      {"midi, dry run",
       {"-n", "S"},
       "/wavehome/midi",
       EIO,
       152,
       "stop: backup directory FAILED/backup cannot be made: cannot look at FAILED: REASON "
       "(error 152)\n",
       true},
      {"midi, --status",
       {"--status"},
       "/wavehome/midi",
       EIO,
       152,
       "look at FAILED: REASON\n",
       false},
      {"midi refused, --status",
       {"--status"},
       "/wavehome/midi",
       EACCES,
       5,
       "look at FAILED: REASON\n",
       false},
      {"midi, --check",
       {"--check"},
       "/wavehome/midi",
       EIO,
       65,
       "FAILED: error: cannot be looked at: REASON: no installed patch is checked\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const PatchDirs dirs(root);
    MakeExample(dirs);
    const std::string failed = RecordedPath(root.path() + c.failed);
    std::string said = c.said;
    for (size_t at; (at = said.find("FAILED")) != std::string::npos;) said.replace(at, 6, failed);
    said.replace(said.find("REASON"), 6, std::strerror(c.err));
    int status = -1;
    const Stop answer = CaptureStop([&] {
      CallRecorder recorder;
      recorder.Fail(CallFault::On("fstatat").PathIs(failed).Error(c.err));
      if (c.form[0][0] != '-') {
        status = RunInProcess(c.form, &dirs.collection, &dirs.sound);
        return;
      }
      SetPatchEnvironment(&dirs.collection, &dirs.sound);
      std::vector<const char*> argv = {"tlmenu"};
      for (const std::string& arg : c.form) argv.push_back(arg.c_str());
      argv.push_back(nullptr);
      status = AnswerOption(static_cast<int>(argv.size()) - 1, argv.data()).value_or(-1);
    });
    EXPECT_EQ(status, c.status) << answer.out << answer.err;
    const std::string& where = c.onOutput ? answer.out : answer.err;
    EXPECT_NE(where.find(said), std::string::npos) << where;
    EXPECT_EQ(where.find("which does not exist"), std::string::npos) << where;
    EXPECT_EQ(where.find("is no directory"), std::string::npos) << where;
  }
}

}  // namespace
