// The JSON documents of the looking forms (--status, -n FORM, --check) over one fixture, each
// against its golden document: the fields a script reads, their types, and null where a field has
// no value. "@" in a golden document stands for the test's root directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/run.h"

namespace {

using nlohmann::json;

// Modification times in seconds: the installed patches get kOld and the collection's count up from
// kNew, so each installed file is older than every collection file.
constexpr long kOld = 600000000;
constexpr long kNew = 1000000000;

// The README's menu with an unsafe line and a patch the collection lacks; HONKY's backup name is
// held by a directory, so its install is passed over.
void MakeFixture(const PatchDirs& dirs) {
  dirs.Inifile('0',
               "#*Pianos*Factory pianos*Bright pianos*Soft pianos\n"
               "Grand*ACPIANO*BRIGHT*SOFT\n"
               "Honky-tonk*HONKY*_*/\n"
               "Electric*EPIANO1*GAMES\\EPBRIGHT\n"
               "Bad*..\\X*_\n"
               "Lost*CELLO*NOSUCH\n");
  // A second Inifile, so that --check counts 2 and --status finds P prepared while Q, never
  // written here, is reported as not found.
  dirs.Inifile('P', "x*HONKY\n");
  // The installed files have lower-case names while the Inifile spells them in capitals, so the
  // expected answers hold only if a patch is found whatever its case. NOSUCH is created nowhere.
  for (const char* name : {"acpiano", "honky", "epiano1", "cello"}) {
    WriteFileAt(dirs.midi + "/" + name + ".pat", std::string("old ") + name, kOld);
  }
  // The stamp is raised before each write, so no two collection patches share a time: BRIGHT gets
  // 1000000010, SOFT 1000000020, HONKY 1000000030 and EPBRIGHT 1000000040.
  long stamp = kNew;
  for (const char* name : {"BRIGHT", "SOFT", "HONKY"}) {
    WriteFileAt(dirs.collection + "/" + name + ".pat", std::string("new ") + name, stamp += 10);
  }
  MakeDirs(dirs.collection + "/GAMES");
  WriteFileAt(dirs.collection + "/GAMES/EPBRIGHT.pat", "new EPBRIGHT", stamp += 10);
  // This makes the backup directory too, but with no backup file in it: --status is expected to
  // say "backup": false for HONKY although the name is taken.
  MakeDirs(dirs.backup + "/honky.pat");
}

// Parses the expected text, so the comparison is between JSON values: the order of the keys and
// the indentation of a golden document do not matter, while types, nulls and the order of arrays
// do.
json Golden(const std::string& text, const TempDir& root) {
  std::string document = text;
  // Each pass searches again from the start of the text, so the loop ends only because the root's
  // path holds no "@" itself. "@/timbrex" becomes the root's path followed by "/timbrex".
  for (size_t at; (at = document.find('@')) != std::string::npos;) {
    document.replace(at, 1, root.path());
  }
  return json::parse(document);
}

// A wrong exit status is recorded without ending the test, so the document is still compared. The
// parse throws if standard output holds anything besides one JSON document, which fails the test
// as well.
json Answer(const PatchDirs& dirs, const std::vector<std::string>& args, int exitCode) {
  const ProcessResult result = RunOnDirs(dirs, args);
  EXPECT_EQ(result.exitCode, exitCode) << result.err;
  return json::parse(result.out);
}

TEST(JsonDocumentsTest, DryRunOfAChoice) {
  TempDir root;
  const PatchDirs dirs(root);
  MakeFixture(dirs);
  // One step for each of the five patch lines, in the Inifile's order, and the summary adds up to
  // the same five: 2 to install, 2 passed over, 1 with nothing to put in place. The raw string
  // keeps backslashes as typed, so "..\\X" is a JSON escape for a single backslash, as in the
  // Inifile.
  EXPECT_EQ(Answer(dirs, {"-n", "0", "1", "--json"}, 65), Golden(R"json(
{
  "form": [
    "0",
    "1"
  ],
  "format": 1,
  "nothing": null,
  "status": 65,
  "steps": [
    {
      "error": null,
      "kind": "install",
      "patch": "ACPIANO",
      "place": "tonedex/0pats.ini:2",
      "reason": "backup made first",
      "source": "BRIGHT",
      "text": "install BRIGHT as ACPIANO (backup made first)"
},
    {
      "error": null,
      "kind": "refuse",
      "patch": "HONKY",
      "place": "tonedex/0pats.ini:3",
      "reason": "backup name in use",
      "source": "HONKY",
      "text": "keep HONKY: backup name in use"
    },
    {
      "error": null,
      "kind": "install",
      "patch": "EPIANO1",
      "place": "tonedex/0pats.ini:4",
      "reason": "backup made first",
      "source": "GAMES\\EPBRIGHT",
      "text": "install GAMES\\EPBRIGHT as EPIANO1 (backup made first)"
    },
    {
      "error": null,
      "kind": "refuse",
      "patch": "..\\X",
      "place": "tonedex/0pats.ini:5",
      "reason": "unsafe name",
      "source": "..\\X",
      "text": "skip ..\\X: unsafe name"
    },
    {
      "error": null,
      "kind": "skip",
      "patch": "CELLO",
      "place": "tonedex/0pats.ini:6",
      "reason": "NOSUCH is not in the collection",
      "source": "NOSUCH",
      "text": "skip CELLO: NOSUCH is not in the collection"
    }
  ],
  "stopped": false,
  "summary": {
  "alreadyInPlace": 0,
    "install": 2,
    "notInstalled": 0,
    "nothingToPut": 1,
    "passedOver": 2,
    "restore": 0,
    "text": "2 to install, 0 to restore, 2 passed over, 0 already in place, 1 with nothing to put in place"
}
})json",
                                                                 root));
}

TEST(JsonDocumentsTest, Check) {
  TempDir root;
  const PatchDirs dirs(root);
  MakeFixture(dirs);
  EXPECT_EQ(Answer(dirs, {"--check", "--json"}, 65), Golden(R"json(
{
  "errors": 1,
  "findings": [
    {
      "file": "tonedex/0pats.ini",
      "level": "warning",
      "line": 4,
      "text": "no action for choice 2: EPIANO1 stays as it is"
    },
    {
      "file": "tonedex/0pats.ini",
      "level": "error",
      "line": 5,
      "text": "unsafe installed patch name ..\\X"
    },
    {
      "file": "tonedex/0pats.ini",
      "level": "warning",
      "line": 6,
      "text": "collection patch NOSUCH does not exist (choice 1)"
},
    {
      "file": "tonedex/0pats.ini",
      "level": "warning",
      "line": 6,
      "text": "no action for choice 2: CELLO stays as it is"
    }
  ],
  "format": 1,
  "inifiles": 2,
  "summary": "1 error, 3 warnings in 2 Inifiles",
  "warnings": 3
})json",
                                                            root));
}

TEST(JsonDocumentsTest, Status) {
  TempDir root;
  const PatchDirs dirs(root);
  MakeFixture(dirs);
  // The status is 0 although the menu has an unsafe name, since that is only noted in the report.
  // The unsafe name is also listed among the patches, with its own verdict and nulls where nothing
  // was found out.
  EXPECT_EQ(Answer(dirs, {"--status", "--json"}, 0), Golden(R"json(
{
  "directories": {
    "backup": "@/wavehome/midi/backup",
    "collection": "@/timbrex",
    "installed": "@/wavehome/midi"
  },
  "format": 1,
  "menus": [
    {
      "choices": [
        {
          "key": "0",
          "label": "Factory pianos",
          "number": 1
        },
        {
          "key": "1",
          "label": "Bright pianos",
          "number": 2
        },
        {
          "key": "2",
          "label": "Soft pianos",
          "number": 3
        }
      ],
      "inEffect": [],
      "key": "0",
      "mixed": true,
      "name": "Pianos",
      "notes": [
        "line 5: ..\\X: unsafe name"
      ],
      "patches": [
        "ACPIANO",
        "HONKY",
        "EPIANO1",
        "..\\X",
        "CELLO"
      ],
      "readable": true,
      "unknown": null
    }
  ],
  "patches": [
    {
      "backup": false,
      "collection": null,
      "installed": false,
      "name": "..\\X",
      "quickCheckMatches": null,
      "twoBackups": null,
      "twoInstalled": null,
      "verdict": "unsafe name"
    },
    {
      "backup": false,
      "collection": null,
      "installed": true,
      "name": "ACPIANO",
      "quickCheckMatches": null,
      "twoBackups": null,
      "twoInstalled": null,
      "verdict": "original"
    },
    {
      "backup": false,
      "collection": null,
      "installed": true,
      "name": "CELLO",
      "quickCheckMatches": null,
      "twoBackups": null,
      "twoInstalled": null,
      "verdict": "original"
    },
    {
      "backup": false,
      "collection": null,
      "installed": true,
      "name": "EPIANO1",
      "quickCheckMatches": null,
      "twoBackups": null,
      "twoInstalled": null,
      "verdict": "original"
    },
    {
      "backup": false,
      "collection": null,
      "installed": true,
      "name": "HONKY",
      "quickCheckMatches": null,
      "twoBackups": null,
      "twoInstalled": null,
      "verdict": "original"
    }
  ],
  "prepared": [
    {
      "found": true,
      "key": "P",
      "patches": [
        "HONKY"
      ],
      "prepared": true,
      "unknown": null
    },
    {
      "found": false,
      "key": "Q",
      "patches": [],
      "prepared": false,
      "unknown": null
    }
  ]
})json",
                                                            root));
}

}  // namespace

namespace {

// What a script decides on: a stop (the plan's last step, with its error and no summary), a form
// that runs nothing, every step of -n S (also those its lines leave out without -v), and nothing
// but the document on standard output when a message goes to standard error.
TEST(JsonDocumentsTest, DryRunStopsNothingAndHiddenSkips) {
  TempDir root;
  const PatchDirs dirs(root);
  MakeFixture(dirs);
  ::chmod((dirs.midi + "/epiano1.pat").c_str(), 0444);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string lastKind;  // "" when there is no step
    // Whether the document has a summary; where this is false the field must be there and be null.
    bool summary;
    // The expected message, where "" stands for a JSON null and not for an empty string.
    std::string nothing;
  };
  const std::vector<Case> cases = {
      {{"-n", "0", "1", "--json"}, 5, "stop", false, ""},
      {{"-n", "--json", "T"}, 0, "", false, "T is not a form: nothing done"},
      {{"-n", "S", "--json"}, 65, "skip", true, ""},
      {{"-n", "7", "1", "--json"}, 0, "noInifile", true, ""},
  };
  for (const Case& c : cases) {
    // Reads two arguments after the first, so every case needs at least three.
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    const ProcessResult result = RunOnDirs(dirs, c.args);
    EXPECT_EQ(result.exitCode, c.status) << result.err;
    const json document = json::parse(result.out);
    EXPECT_EQ(document.at("format"), 1);
    EXPECT_EQ(document.at("status"), c.status);
    const json& steps = document.at("steps");
    // back() may not be called on an empty array, so a plan without steps is compared as "".
    EXPECT_EQ(steps.empty() ? "" : steps.back().at("kind").get<std::string>(), c.lastKind);
    EXPECT_EQ(document.at("stopped"), c.lastKind == "stop");
    EXPECT_EQ(!document.at("summary").is_null(), c.summary);
    EXPECT_EQ(document.at("nothing"), c.nothing.empty() ? json(nullptr) : json(c.nothing));
  }
  const json installAll = json::parse(RunOnDirs(dirs, {"-n", "S", "--json"}).out);
  int notInstalled = 0;
  // The comparison adds 1 for each step that gives this reason. HONKY is not among them, being
  // installed as honky.pat, and the patch in the GAMES subdirectory is not expected to count
  // either.
  for (const json& step : installAll.at("steps"))
    notInstalled += step.at("reason") == "not installed";
  EXPECT_EQ(notInstalled, 2);  // BRIGHT and SOFT
  EXPECT_EQ(installAll.at("summary").at("notInstalled"), 2);
  EXPECT_EQ(RunOnDirs(dirs, {"-n", "S"}).out.find(": not installed\n"), std::string::npos);
  // The stop names the patch that caused it, and its error is the same 5 that the program ends
  // with.
  const json lastStop =
      json::parse(RunOnDirs(dirs, {"-n", "0", "1", "--json"}).out).at("steps").back();
  EXPECT_EQ(lastStop.at("patch"), "EPIANO1");
  EXPECT_EQ(lastStop.at("error"), 5);
  EXPECT_EQ(lastStop.at("reason"), "is read-only");
}

}  // namespace

namespace {

// Two records as runs leave them: the first whole, the second cut off after its first patch.
void MakeHistory(const PatchDirs& dirs) {
  // The journal names two patches but the second ended unchanged, so the run is expected to count
  // 1. No kept file lies beside the journal, hence 0 bytes kept.
  MakeDirs(dirs.backup + "/history/1");
  WriteFile(dirs.backup + "/history/1/journal",
            "tlmenu history 1\n"
            "run 1 time=1000000000 form=S\n"
            "patch 1 name=A.pat backup=made before=original beforev=1,2,3,4,5,420,0,0\n"
            "done 1 after=collection afterv=1,9,3,4,5,420,0,0\n"
            "patch 2 name=B.pat backup=made before=original beforev=1,3,3,4,5,420,0,0\n"
            "done 2 unchanged\n"
            "end time=1000000001\n");
  MakeDirs(dirs.backup + "/history/2");
  // The six bytes of this text are the keptBytes of run 2 and the whole total that --status
  // reports.
  WriteFile(dirs.backup + "/history/2/1.A.pat", "kept A");
  // With no "done" and no "end" line the run reads as cut off, yet its one patch still counts. The
  // form is stored with its space as %20, so 0%201 comes back as "0 1".
  WriteFile(dirs.backup + "/history/2/journal",
            "tlmenu history 1\n"
            "run 2 time=1000000100 form=0%201\n"
            "patch 1 name=A.pat backup=none before=kept beforev=1,2,6,4,5,420,0,0 beforekept=x\n");
}

}  // namespace

TEST(JsonDocumentsTest, History) {
  TempDir root;
  const PatchDirs dirs(root);
  MakeHistory(dirs);
  // The newest run comes first, and a run that was cut off does not change the exit status from 0.
  EXPECT_EQ(Answer(dirs, {"--history", "--json"}, 0), Golden(R"json(
{
  "format": 1,
  "runs": [
    {"cutOff": true, "form": "0 1", "keptBytes": 6, "number": 2, "patches": 1, "time": 1000000100},
    {"cutOff": false, "form": "S", "keptBytes": 0, "number": 1, "patches": 1, "time": 1000000000}
  ]
})json",
                                                             root));
  // The same as lines, and the one line that --status adds, which has no place in its document.
  const ProcessResult lines = RunBinary(
      {"--history"}, {{"TIMBREX", dirs.collection}, {"WAVEHOME", dirs.sound}, {"TZ", "UTC"}});
  // TZ is set to UTC because the lines show clock times, which would otherwise vary with the
  // machine's time zone: 1000000000 is 01:46:40, and run 2 began 100 seconds later, at 01:48:20.
  EXPECT_EQ(lines.out,
            "2  2001-09-09 01:48:20  0 1: 1 patch, 6 bytes kept, cut off\n"
            "1  2001-09-09 01:46:40  S: 1 patch, 0 bytes kept\n");
  const ProcessResult status = RunOnDirs(dirs, {"--status"});
  // Both runs count as ones that can be undone, the cut-off one included, and the bytes are summed
  // over them: 0 + 6.
  EXPECT_NE(status.out.find("\n\nhistory: 2 runs can be undone, 6 bytes kept\n"), std::string::npos)
      << status.out;
  EXPECT_EQ(RunOnDirs(dirs, {"--status", "--json"}).out.find("history"), std::string::npos);
}
