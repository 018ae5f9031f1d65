// --status: for a table of states, which choice of each menu is in effect and what each patch is;
// the JSON document with the same facts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "platform/files/system_calls.h"
#include "support/call_recorder.h"
#include "support/capture.h"
#include "support/fixture.h"
#include "support/observed_run.h"
#include "support/run.h"
#include "support/snapshot.h"

namespace {

// The report below the directories it judged, which open every text answer: the sound card's
// patches, the backups and the collection, as the system names them.
std::string Report(const PatchDirs& dirs, const std::string& out) {
  const std::string directories = "installed patches in " + dirs.midi + "\n" + "backups in " +
                                  dirs.backup + "\n" + "collection in " + dirs.collection + "\n\n";
  EXPECT_EQ(out.substr(0, directories.size()), directories);
  std::string report = out.rfind(directories, 0) == 0 ? out.substr(directories.size()) : out;
  // The runs that changed the patches leave a history, which has its own closing line (its tests
  // are the history's).
  const size_t history = report.rfind("\n\nhistory: ");
  if (history != std::string::npos && report.find('\n', history + 2) == report.size() - 1)
    report.resize(history + 1);
  return report;
}

constexpr long kOld = 600000000;
constexpr long kNew = 1000000000;

// The README's example as menu 0, a second menu that names ACPIANO too and holds an unsafe line, a
// menu file without a title line, and P and Q.
void MakeExample(const PatchDirs& dirs) {
  dirs.Inifile('0', kExampleMenu);
  dirs.Inifile('1', "#*Others*Originals*Soft grand\nx*ACPIANO*SOFT\ny*..\\X*SOFT\n");
  dirs.Inifile('2', "No title*ORGAN1*_\n");
  dirs.Inifile('P', "#*Games\nx*ORGAN1\n");
  dirs.Inifile('Q', "#*Orbita\nx*HONKY\n");
  for (const char* name : {"acpiano", "honky", "epiano1", "organ1"}) {
    WriteFileAt(dirs.midi + "/" + name + ".pat", std::string("old ") + name, kOld);
  }
  long stamp = kNew;
  for (const char* name : {"BRIGHT", "SOFT", "HONKY", "ORGAN1"}) {
    WriteFileAt(dirs.collection + "/" + name + ".pat", std::string("new ") + name, stamp += 10);
  }
  MakeDirs(dirs.collection + "/Games");
  WriteFileAt(dirs.collection + "/Games/EpBright.pat", "new EPBRIGHT", stamp += 10);
}

struct Case {
  const char* state;
  std::function<void(const PatchDirs&)> make;
  std::string out;
};

TEST(StatusTest, ChoicesInEffectAndPatchesForATableOfStates) {
  const std::vector<Case> cases = {
      {"fresh", [](const PatchDirs&) {},
       "0 Pianos: 0 Factory pianos\n"
       "1 Others: mixed (ACPIANO original, ..\\X unsafe name)\n"
       "    line 3: ..\\X: unsafe name\n"
       "2 (no name): no choices\n"
       "\n"
       "..\\X       unsafe name\n"
       "ACPIANO    original\n"
       "EPIANO1    original\n"
       "HONKY      original\n"
       "ORGAN1     original\n"
       "\n"
       "P - FOR GAMES: prepared\n"
       "Q - FOR ORBITA 3.xx: prepared\n"},
      {"after 0 0",
       [](const PatchDirs& d) {
         RunOnDirs(d, {"0", "0"});
       },
       "0 Pianos: 0 Factory pianos\n"
       "1 Others: mixed (ACPIANO original, ..\\X unsafe name)\n"
       "    line 3: ..\\X: unsafe name\n"
       "2 (no name): no choices\n"
       "\n"
       "..\\X       unsafe name\n"
       "ACPIANO    original\n"
       "EPIANO1    original\n"
       "HONKY      original\n"
       "ORGAN1     original\n"
       "\n"
       "P - FOR GAMES: prepared\n"
       "Q - FOR ORBITA 3.xx: prepared\n"},
      {"after 0 1",
       [](const PatchDirs& d) {
         RunOnDirs(d, {"0", "1"});
       },
       "0 Pianos: 1 Bright pianos\n"
       "1 Others: mixed (ACPIANO collection BRIGHT, ..\\X unsafe name)\n"
       "    line 3: ..\\X: unsafe name\n"
       "2 (no name): no choices\n"
       "\n"
       "..\\X       unsafe name\n"
       "ACPIANO    collection BRIGHT, backed up\n"
       "EPIANO1    collection GAMES\\EPBRIGHT, backed up\n"
       "HONKY      collection HONKY, backed up\n"
       "ORGAN1     original\n"
       "\n"
       "P - FOR GAMES: prepared\n"
       "Q - FOR ORBITA 3.xx: not prepared\n"},
      {"after 0 2",
       [](const PatchDirs& d) {
         RunOnDirs(d, {"0", "2"});
       },
       "0 Pianos: 2 Soft pianos\n"
       "1 Others: mixed (ACPIANO collection SOFT, ..\\X unsafe name)\n"
       "    line 3: ..\\X: unsafe name\n"
       "2 (no name): no choices\n"
       "\n"
       "..\\X       unsafe name\n"
       "ACPIANO    collection SOFT, backed up\n"
       "EPIANO1    original\n"
       "HONKY      original\n"
       "ORGAN1     original\n"
       "\n"
       "P - FOR GAMES: prepared\n"
       "Q - FOR ORBITA 3.xx: prepared\n"},
      {"after 0 1 and 0 2",
       [](const PatchDirs& d) {
         RunOnDirs(d, {"0", "1"});
         RunOnDirs(d, {"0", "2"});
       },
       "0 Pianos: 2 Soft pianos\n"
       "1 Others: mixed (ACPIANO collection SOFT, ..\\X unsafe name)\n"
       "    line 3: ..\\X: unsafe name\n"
       "2 (no name): no choices\n"
       "\n"
       "..\\X       unsafe name\n"
       "ACPIANO    collection SOFT, backed up\n"
       "EPIANO1    collection GAMES\\EPBRIGHT, backed up\n"
       "HONKY      original\n"
       "ORGAN1     original\n"
       "\n"
       "P - FOR GAMES: prepared\n"
       "Q - FOR ORBITA 3.xx: prepared\n"},
      {"after S", [](const PatchDirs& d) { RunOnDirs(d, {"S"}); },
       "0 Pianos: mixed (ACPIANO original, HONKY collection HONKY, EPIANO1 original)\n"
       "1 Others: mixed (ACPIANO original, ..\\X unsafe name)\n"
       "    line 3: ..\\X: unsafe name\n"
       "2 (no name): no choices\n"
       "\n"
       "..\\X       unsafe name\n"
       "ACPIANO    original\n"
       "EPIANO1    original\n"
       "HONKY      collection HONKY, backed up\n"
       "ORGAN1     collection ORGAN1, backed up\n"
       "\n"
       "P - FOR GAMES: not prepared\n"
       "Q - FOR ORBITA 3.xx: not prepared\n"},
      {"after 0 1, HONKY edited by hand",
       [](const PatchDirs& d) {
         RunOnDirs(d, {"0", "1"});
         WriteFileAt(d.midi + "/honky.pat", "edited honky", kNew + 1);
       },
       "0 Pianos: mixed (ACPIANO collection BRIGHT, HONKY changed, EPIANO1 collection "
       "GAMES\\EPBRIGHT)\n"
       "1 Others: mixed (ACPIANO collection BRIGHT, ..\\X unsafe name)\n"
       "    line 3: ..\\X: unsafe name\n"
       "2 (no name): no choices\n"
       "\n"
       "..\\X       unsafe name\n"
       "ACPIANO    collection BRIGHT, backed up\n"
       "EPIANO1    collection GAMES\\EPBRIGHT, backed up\n"
       "HONKY      changed, backed up\n"
       "ORGAN1     original\n"
       "\n"
       "P - FOR GAMES: prepared\n"
       "Q - FOR ORBITA 3.xx: not prepared\n"},
      {"after 0 1, HONKY edited keeping size and stamp",
       [](const PatchDirs& d) {
         RunOnDirs(d, {"0", "1"});
         WriteFileAt(d.midi + "/honky.pat", "NEW HONKY", kNew + 30);
       },
       "0 Pianos: 1 Bright pianos\n"
       "1 Others: mixed (ACPIANO collection BRIGHT, ..\\X unsafe name)\n"
       "    line 3: ..\\X: unsafe name\n"
       "2 (no name): no choices\n"
       "\n"
       "..\\X       unsafe name\n"
       "ACPIANO    collection BRIGHT, backed up\n"
       "EPIANO1    collection GAMES\\EPBRIGHT, backed up\n"
       "HONKY      changed, backed up (size and stamp match HONKY: an install of HONKY would skip "
       "it)\n"
       "ORGAN1     original\n"
       "\n"
       "P - FOR GAMES: prepared\n"
       "Q - FOR ORBITA 3.xx: not prepared\n"},
      {"after 0 1, the backup of ACPIANO gone",
       [](const PatchDirs& d) {
         RunOnDirs(d, {"0", "1"});
         ::unlink((d.backup + "/acpiano.pat").c_str());
       },
       "0 Pianos: 1 Bright pianos\n"
       "1 Others: mixed (ACPIANO collection BRIGHT, ..\\X unsafe name)\n"
       "    line 3: ..\\X: unsafe name\n"
       "2 (no name): no choices\n"
       "\n"
       "..\\X       unsafe name\n"
       "ACPIANO    collection BRIGHT\n"
       "EPIANO1    collection GAMES\\EPBRIGHT, backed up\n"
       "HONKY      collection HONKY, backed up\n"
       "ORGAN1     original\n"
       "\n"
       "P - FOR GAMES: prepared\n"
       "Q - FOR ORBITA 3.xx: not prepared\n"},
      {"a symbolic link under ACPIANO's backup name, to a collection patch",
       [](const PatchDirs& d) {
         MakeDirs(d.backup);
         ASSERT_EQ(
             ::symlink((d.collection + "/BRIGHT.pat").c_str(), (d.backup + "/acpiano.pat").c_str()),
             0);
       },
       "0 Pianos: mixed (ACPIANO original, HONKY original, EPIANO1 original)\n"
       "1 Others: mixed (ACPIANO original, ..\\X unsafe name)\n"
       "    line 3: ..\\X: unsafe name\n"
       "2 (no name): no choices\n"
       "\n"
       "..\\X       unsafe name\n"
       "ACPIANO    original\n"
       "EPIANO1    original\n"
       "HONKY      original\n"
       "ORGAN1     original\n"
       "\n"
       "P - FOR GAMES: prepared\n"
       "Q - FOR ORBITA 3.xx: prepared\n"},
      // Which of two backups is the original cannot be told: no run touches ACPIANO, and it is
      // its original only if it holds the bytes of both.
      {"two backups of ACPIANO",
       [](const PatchDirs& d) {
         MakeDirs(d.backup);
         WriteFileAt(d.backup + "/ACPIANO.pat", "old acpiano", kOld);
         WriteFileAt(d.backup + "/acpiano.PAT", "older acpiano", kOld);
       },
       "0 Pianos: mixed (ACPIANO changed, HONKY original, EPIANO1 original)\n"
       "1 Others: mixed (ACPIANO changed, ..\\X unsafe name)\n"
       "    line 3: ..\\X: unsafe name\n"
       "2 (no name): no choices\n"
       "\n"
       "..\\X       unsafe name\n"
       "ACPIANO    changed, two backups (ACPIANO.pat, acpiano.PAT)\n"
       "EPIANO1    original\n"
       "HONKY      original\n"
       "ORGAN1     original\n"
       "\n"
       "P - FOR GAMES: prepared\n"
       "Q - FOR ORBITA 3.xx: prepared\n"},
      // A run of choice 0 or of Q would put HONKY back: neither is in effect.
      {"HONKY's backup without its installed patch",
       [](const PatchDirs& d) {
         MakeDirs(d.backup);
         ::rename((d.midi + "/honky.pat").c_str(), (d.backup + "/honky.pat").c_str());
       },
       "0 Pianos: mixed (ACPIANO original, HONKY not installed, EPIANO1 original)\n"
       "1 Others: mixed (ACPIANO original, ..\\X unsafe name)\n"
       "    line 3: ..\\X: unsafe name\n"
       "2 (no name): no choices\n"
       "\n"
       "..\\X       unsafe name\n"
       "ACPIANO    original\n"
       "EPIANO1    original\n"
       "HONKY      not installed, backed up\n"
       "ORGAN1     original\n"
       "\n"
       "P - FOR GAMES: prepared\n"
       "Q - FOR ORBITA 3.xx: not prepared\n"},
      // P's run passes ORGAN1 over (backup name in use) and ends with 65: not prepared.
      {"a symbolic link under ORGAN1's backup name",
       [](const PatchDirs& d) {
         MakeDirs(d.backup);
         ASSERT_EQ(
             ::symlink((d.collection + "/ORGAN1.pat").c_str(), (d.backup + "/organ1.pat").c_str()),
             0);
       },
       "0 Pianos: 0 Factory pianos\n"
       "1 Others: mixed (ACPIANO original, ..\\X unsafe name)\n"
       "    line 3: ..\\X: unsafe name\n"
       "2 (no name): no choices\n"
       "\n"
       "..\\X       unsafe name\n"
       "ACPIANO    original\n"
       "EPIANO1    original\n"
       "HONKY      original\n"
       "ORGAN1     original\n"
       "\n"
       "P - FOR GAMES: not prepared\n"
       "Q - FOR ORBITA 3.xx: not prepared\n"},
      // Both stamps pack to the earliest DOS time, where the install compares the bytes: it would
      // copy HONKY, so the quick check's note is not given.
      {"stamps before 1980 on HONKY and its collection patch, other bytes",
       [](const PatchDirs& d) {
         WriteFileAt(d.midi + "/honky.pat", "OLD HONKY", 86400);
         WriteFileAt(d.collection + "/HONKY.pat", "new HONKY", 86400 + 7);
       },
       "0 Pianos: 0 Factory pianos\n"
       "1 Others: mixed (ACPIANO original, ..\\X unsafe name)\n"
       "    line 3: ..\\X: unsafe name\n"
       "2 (no name): no choices\n"
       "\n"
       "..\\X       unsafe name\n"
       "ACPIANO    original\n"
       "EPIANO1    original\n"
       "HONKY      original\n"
       "ORGAN1     original\n"
       "\n"
       "P - FOR GAMES: prepared\n"
       "Q - FOR ORBITA 3.xx: prepared\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    TempDir root;
    const PatchDirs dirs(root);
    MakeExample(dirs);
    c.make(dirs);
    const TreeSnapshot before = Snapshot(root.path());
    const ProcessResult result = RunOnDirs(dirs, {"--status"});
    EXPECT_EQ(Report(dirs, result.out), c.out);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Snapshot(root.path()), before);
  }
}

}  // namespace

namespace {

// One menu by its key; the same facts as one JSON document, with the texts of a UTF-8 Inifile as
// the glyphs the menu shows; nothing but the document on standard output.
TEST(StatusTest, OneMenuAndTheJsonDocument) {
  TempDir root;
  const PatchDirs dirs(root);
  MakeExample(dirs);
  dirs.Inifile('1', "#*Kl\xC3\xA4nge*Originale*Weich\nx*ACPIANO*SOFT\n");
  RunOnDirs(dirs, {"0", "1"});
  WriteFileAt(dirs.midi + "/honky.pat", "NEW HONKY", kNew + 30);

  EXPECT_EQ(Report(dirs, RunOnDirs(dirs, {"--status", "0"}).out),
            "0 Pianos: 1 Bright pianos\n\n"
            "ACPIANO    collection BRIGHT, backed up\n"
            "EPIANO1    collection GAMES\\EPBRIGHT, backed up\n"
            "HONKY      changed, backed up (size and stamp match HONKY: an install of HONKY would "
            "skip it)\n");

  const ProcessResult result = RunOnDirs(dirs, {"--status --json"});
  EXPECT_EQ(result.exitCode, 0);
  const nlohmann::json document = nlohmann::json::parse(result.out);
  const nlohmann::json& menus = document.at("menus");
  ASSERT_EQ(menus.size(), 3u);
  EXPECT_EQ(menus[0].at("mixed"), false);
  EXPECT_EQ(menus[0].at("inEffect")[0].at("key"), "1");
  EXPECT_EQ(menus[1].at("name"), "Kl\xC3\xA4nge");
  EXPECT_EQ(menus[1].at("inEffect"), nlohmann::json::array());
  EXPECT_EQ(menus[1].at("choices")[1].at("label"), "Weich");
  const nlohmann::json expectedHonky = {{"name", "HONKY"},
                                        {"installed", true},
                                        {"verdict", "changed"},
                                        {"collection", nullptr},
                                        {"quickCheckMatches", "HONKY"},
                                        {"backup", true},
                                        {"twoInstalled", nullptr},
                                        {"twoBackups", nullptr}};
  const nlohmann::json expectedAcpiano = {{"name", "ACPIANO"},
                                          {"installed", true},
                                          {"verdict", "collection"},
                                          {"collection", "BRIGHT"},
                                          {"quickCheckMatches", "BRIGHT"},
                                          {"backup", true},
                                          {"twoInstalled", nullptr},
                                          {"twoBackups", nullptr}};
  int seen = 0;
  for (const nlohmann::json& patch : document.at("patches")) {
    if (patch.at("name") == "HONKY") {
      EXPECT_EQ(patch, expectedHonky);
      ++seen;
    }
    if (patch.at("name") == "ACPIANO") {
      EXPECT_EQ(patch, expectedAcpiano);
      ++seen;
    }
  }
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(document.at("prepared")[1].at("prepared"), false);
}

}  // namespace

namespace {

// A title with more labels than there are keys: the choices past O have no key to be named by, so
// the report ends at O, in text and in JSON, and the rest of the report follows whole.
TEST(StatusTest, LabelsPastTheLastKeyAreLeftOut) {
  TempDir root;
  const PatchDirs dirs(root);
  std::string title = "#*Big";
  std::string inEffect;
  for (int k = 1; k <= 27; ++k) title += "*L" + std::to_string(k);
  for (int k = 1; k <= 25; ++k) {
    inEffect += (k > 1 ? ", " : "") + std::string(1, "0123456789ABCDEFGHIJKLMNO"[k - 1]) + " L" +
                std::to_string(k);
  }
  dirs.Inifile('0', title + "\n");
  const ProcessResult text = RunOnDirs(dirs, {"--status"});
  EXPECT_EQ(Report(dirs, text.out), "0 Big: " + inEffect +
                                        "\n\nP - FOR GAMES: no Inifile Ppats.ini\n"
                                        "Q - FOR ORBITA 3.xx: no Inifile Qpats.ini\n");
  const nlohmann::json document =
      nlohmann::json::parse(RunOnDirs(dirs, {"--status", "--json"}).out);
  const nlohmann::json& menu = document.at("menus").at(0);
  ASSERT_EQ(menu.at("choices").size(), 25u);
  EXPECT_EQ(menu.at("choices").back().at("key"), "O");
  EXPECT_EQ(menu.at("choices").back().at("label"), "L25");
  EXPECT_EQ(menu.at("inEffect").size(), 25u);
}

}  // namespace

namespace {

// Names from the directories and the Inifiles: a backup whose name holds a line feed, an escape
// sequence in an Inifile line, a UTF-8 name, names longer than ten characters and two names that
// differ in a high byte. No report or log gets a forged line or a control byte, the text's columns
// hold by what a terminal shows, and in JSON each name reads as its own code page 437 characters.
TEST(StatusTest, NamesCannotForgeLinesAndKeepTheColumns) {
  TempDir root;
  const PatchDirs dirs(root);
  dirs.Inifile('0',
               "#*Pianos*Factory*Bright\nx*FL\xc3\xb6TE*_\ny*LONGNAMEPATCH*_\n"
               "z*..\\\x1b[2J*_\n");
  dirs.InstalledPatch("FL\xc3\xb6TE.pat", "old");
  dirs.InstalledPatch("LONGNAMEPATCH.pat", "old");
  MakeDirs(dirs.backup);
  for (const char* name : {"X\ninstall EVIL as ACPIANO.pat",
                           "\x81"
                           "BER.pat",
                           "\x82"
                           "BER.pat"}) {
    WriteFile(dirs.backup + "/" + name, "original");
  }
  // Every name padded to the widest, X\nINSTALL EVIL AS ACPIANO: 26 columns.
  const auto row = [](const std::string& shown, size_t columns, const std::string& verdict) {
    return shown + std::string(26 - columns, ' ') + " " + verdict + "\n";
  };
  const ProcessResult status = RunOnDirs(dirs, {"--status"});
  const std::string patches = row("..\\\\x1b[2J", 10, "unsafe name") +
                              row("FL\xc3\xb6TE", 5, "original") +
                              row("LONGNAMEPATCH", 13, "original") +
                              row("X\\nINSTALL EVIL AS ACPIANO", 26, "not installed, backed up") +
                              row("\x81"
                                  "BER",
                                  4, "not installed, backed up") +
                              row("\x82"
                                  "BER",
                                  4, "not installed, backed up");
  const std::string noteAndPatches = "    line 4: ..\\\\x1b[2J: unsafe name\n\n" + patches + "\n";
  const size_t note = status.out.find("    line 4");
  ASSERT_NE(note, std::string::npos) << status.out;
  EXPECT_EQ(status.out.substr(note, noteAndPatches.size()), noteAndPatches);

  const ProcessResult plan = RunOnDirs(dirs, {"-n", "R"});
  EXPECT_EQ(plan.out,
            "restore X\\nINSTALL EVIL AS ACPIANO from backup\n"
            "restore \x81"
            "BER from backup\n"
            "restore \x82"
            "BER from backup\n"
            "0 to install, 3 to restore, 0 passed over, 0 already in place\n");

  const nlohmann::json document =
      nlohmann::json::parse(RunOnDirs(dirs, {"--status", "--json"}).out);
  std::vector<std::string> names;
  for (const nlohmann::json& patch : document.at("patches")) names.push_back(patch.at("name"));
  EXPECT_EQ(names, (std::vector<std::string>{"..\\\x1b[2J", "FL\xe2\x94\x9c\xe2\x95\xa2TE",
                                             "LONGNAMEPATCH", "X\nINSTALL EVIL AS ACPIANO",
                                             "\xc3\xbc"
                                             "BER",
                                             "\xc3\xa9"
                                             "BER"}));

  // Standard error and --check escape them too.
  EXPECT_EQ(RunOnDirs(dirs, {"0", "0"}).err,
            "tlmenu: tonedex/0pats.ini:4: unsafe name ..\\\\x1b[2J, passed over\n");
  EXPECT_NE(RunOnDirs(dirs, {"--check"})
                .out.find("tonedex/0pats.ini:4: error: unsafe installed patch name ..\\\\x1b[2J\n"),
            std::string::npos);
  // So does the run's log, where the window writes the names.
  EXPECT_NE(RunOnDirs(dirs, {"R"}).out.find("Restoring: X\\nINSTALL EVIL AS ACPIANO\n"),
            std::string::npos);
}

}  // namespace

namespace {

// A section with nothing before it starts the output: no empty line above it.
TEST(StatusTest, NoEmptyLineBeforeTheFirstSection) {
  const std::vector<Case> cases = {
      {"no Inifile, no patch", [](const PatchDirs&) {},
       "P - FOR GAMES: no Inifile Ppats.ini\n"
       "Q - FOR ORBITA 3.xx: no Inifile Qpats.ini\n"},
      {"no Inifile, one backed-up patch",
       [](const PatchDirs& d) {
         MakeDirs(d.backup);
         WriteFileAt(d.midi + "/acpiano.pat", "old acpiano", kOld);
         WriteFileAt(d.backup + "/acpiano.pat", "old acpiano", kOld);
       },
       "ACPIANO    original, backed up\n"
       "\n"
       "P - FOR GAMES: no Inifile Ppats.ini\n"
       "Q - FOR ORBITA 3.xx: no Inifile Qpats.ini\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    TempDir root;
    const PatchDirs dirs(root);
    c.make(dirs);
    const ProcessResult result = RunOnDirs(dirs, {"--status"});
    EXPECT_EQ(Report(dirs, result.out), c.out);
    EXPECT_EQ(result.exitCode, 0) << result.err;
  }
}

}  // namespace

namespace {

// An Inifile of P or Q that is simply absent is said by its line alone; one out of reach also has
// its reason on standard error, worded as the run words it.
TEST(StatusTest, AnInifileOutOfReachIsToldWithTheRunsReason) {
  struct OutOfReach {
    const char* name;
    bool refused;
    std::string err;
  };
  TempDir root;
  const PatchDirs dirs(root);
  MakeExample(dirs);
  ::remove((dirs.tonedex + "/Ppats.ini").c_str());
  const std::vector<OutOfReach> cases = {
      {"absent", false, ""},
      {"out of reach", true,
       "tlmenu: Inifile Ppats.ini not found: looked for " + dirs.tonedex +
           "/Ppats.ini: Permission denied\n"},
  };
  for (const OutOfReach& c : cases) {
    SCOPED_TRACE(c.name);
    // The option as the command line answers it, and the run of P in the menu's program.
    auto observe = [&](const std::vector<std::string>& args) {
      return CaptureStop([&] {
        // Looking at P's Inifile is refused, as when tonedex/ may not be searched (root may
        // search anything, so the system call fails here instead).
        CallRecorder recorder;
        if (c.refused)
          recorder.Fail(CallFault::On("fstatat").PathHolds("tonedex/Ppats").Error(EACCES));
        if (args[0] == "--status") {
          SetPatchEnvironment(&dirs.collection, &dirs.sound);
          const char* const argv[] = {"tlmenu", "--status", nullptr};
          EXPECT_EQ(AnswerOption(2, argv), 0);
        } else {
          RunObserved(args, &dirs.collection, &dirs.sound);
        }
      });
    };
    const Stop status = observe({"--status"});
    EXPECT_NE(status.out.find("P - FOR GAMES: no Inifile Ppats.ini\n"), std::string::npos)
        << status.out;
    // Q's own Inifile is there: the one it lacks is P's.
    EXPECT_NE(status.out.find("Q - FOR ORBITA 3.xx: no Inifile Ppats.ini\n"), std::string::npos)
        << status.out;
    EXPECT_EQ(status.err, c.err);
    if (c.refused) {
      EXPECT_EQ(observe({"P"}).err, status.err);
    }
  }
}

}  // namespace

namespace {

// An Inifile the user may not read leaves its choices, or its preparation, unknown: the report
// says why, in its text and in JSON, and ends with 65, since its run would stop. Run as nobody,
// for whom permission bits count.
TEST(StatusTest, AnInifileThatCannotBeReadIsUnknown) {
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to drop root with";
  TempDir root;
  ::chmod(root.path().c_str(), 0755);
  const PatchDirs dirs(root);
  MakeExample(dirs);
  ::chmod((dirs.tonedex + "/1pats.ini").c_str(), 0);
  ::chmod((dirs.tonedex + "/Ppats.ini").c_str(), 0);
  const auto asNobody = [&](const std::vector<std::string>& args) {
    std::vector<std::string> command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                        "--clear-groups", TLMENU_BINARY};
    command.insert(command.end(), args.begin(), args.end());
    return RunCommand(command, {{"TIMBREX", dirs.collection}, {"WAVEHOME", dirs.sound}});
  };
  const std::string why = "cannot be read: Permission denied, error 5)";
  const ProcessResult text = asNobody({"--status"});
  EXPECT_EQ(text.exitCode, 65) << text.err;
  EXPECT_NE(text.out.find("1 (no name): unknown (tonedex/1pats.ini " + why + "\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("P - FOR GAMES: unknown (tonedex/Ppats.ini " + why + "\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("Q - FOR ORBITA 3.xx: unknown (tonedex/Ppats.ini " + why + "\n"),
            std::string::npos)
      << text.out;

  const ProcessResult json = asNobody({"--status", "--json"});
  EXPECT_EQ(json.exitCode, 65);
  const nlohmann::json document = nlohmann::json::parse(json.out);
  EXPECT_EQ(document.at("menus")[1].at("unknown"),
            "tonedex/1pats.ini cannot be read: Permission denied, error 5");
  EXPECT_EQ(document.at("menus")[0].at("unknown"), nullptr);
  EXPECT_EQ(document.at("prepared")[0].at("prepared"), nullptr);
  EXPECT_EQ(document.at("prepared")[0].at("unknown"),
            "tonedex/Ppats.ini cannot be read: Permission denied, error 5");
}

}  // namespace
