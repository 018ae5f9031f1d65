// The dry run against the run, over random small states: installed patches, backups and
// collection patches in case variants, stamps at the edges of the DOS range, odd things under
// backup names (links, FIFOs, directories, read-only files), and Inifiles built from pieces. For
// every form (each choice of each menu, S, R, P and Q), on a fresh copy of the state:
//   the run ends with the dry run's status, and its effects are those of the dry run's lines
//   applied to the files before (an install puts the collection patch's bytes under the installed
//   name and, when it says so, the old ones under the backup's; a restore moves the backup back);
//   --status afterwards agrees with the files;
//   no original is lost: the bytes that were the original of a patch (its backup, or the installed
//   patch where it had none) are under its installed name or its backup afterwards.
// The states come from one seed: TLMENU_DIFFERENTIAL_SEED sets it (a failure prints it, with the
// state's number), TLMENU_DIFFERENTIAL_STATES how many states are tried (a few seconds' worth by
// default; scripts/test.sh and a long run by hand may ask for more).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "support/capture.h"
#include "support/fixture.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;

// Kinds of state that a model of the files must be able to hold, each behind a switch of its own
// so that a new disagreement can be looked at alone.
constexpr bool kCaseTwins = true;
// A FIFO, a directory or a link under a backup name spelled otherwise than the installed patch.
constexpr bool kOddBackupsInAnotherCase = true;

const char* const kBases[] = {"ACPIANO", "HONKY", "EPIANO1", "ORGAN1"};
// Stamps: before 1980, the first and last packed ones, after 2107, and ordinary ones.
const long kStamps[] = {86400,      315532800,  600000000, 1000000000,
                        1000000002, 4354819199, 4354819300};

class Random {
 public:
  explicit Random(uint64_t seed) : engine_(seed) {}
  int Below(int n) { return static_cast<int>(engine_() % static_cast<uint64_t>(n)); }
  bool OneIn(int n) { return Below(n) == 0; }
  template <typename T, size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(static_cast<int>(N))];
  }

 private:
  std::mt19937_64 engine_;
};

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string Variant(Random& random, std::string name) {
  switch (random.Below(3)) {
    case 0:
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      break;
    case 1:
      name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
      break;
    default:
      break;
  }
  return name;
}

std::string Extension(Random& random) {
  const char* const spellings[] = {".pat", ".PAT", ".Pat"};
  return random.Pick(spellings);
}

std::string Contents(Random& random) {
  const std::string kinds[] = {"old ", "new ", "", std::string(130, 'r')};
  return kinds[random.Below(4)] + std::to_string(random.Below(3));
}

void Put(const std::string& path, const std::string& contents, long stamp) {
  WriteFile(path, contents);
  SetMtime(path, stamp);
}

// One state, made again from its seed for every form.
struct State {
  std::vector<std::string> menus;  // the keys of the menus made, from 0
  std::vector<int> labels;         // each menu's number of labels
};

std::string Action(Random& random) {
  const char* const actions[] = {"_",     "/",     "BRIGHT", "GAMES\\EPBRIGHT", "games/epbright",
                                 "..\\X", "HONKY", "NOSUCH", "acpiano",         "ORGAN1"};
  return random.Pick(actions);
}

std::string BuiltInifile(Random& random, int labels, bool withTitle) {
  std::string text;
  if (random.OneIn(3)) text += "Patches of the collection\n";
  if (withTitle) {
    text += "#*Menu";
    for (int i = 0; i < labels; ++i) text += "*L" + std::to_string(i);
    text += "\n";
  }
  const int lines = 1 + random.Below(5);
  for (int i = 0; i < lines; ++i) {
    text += "line" + std::to_string(i) + "*";
    text += random.OneIn(10) ? "..\\OUT" : Variant(random, random.Pick(kBases));
    const int fields = random.Below(labels + 2);
    for (int f = 0; f < fields; ++f) text += (random.OneIn(8) ? "**" : "*") + Action(random);
    text += "\n";
  }
  return text;
}

State MakeState(uint64_t seed, const PatchDirs& dirs) {
  Random random(seed);
  State state;
  // The backup directory: missing, a dangling link, a link back to midi/ (every form stops), or
  // there.
  const int backupDirectory = random.Below(12);
  if (backupDirectory >= 3) {
    MakeDirs(dirs.backup);
  } else if (backupDirectory == 1) {
    symlink("nowhere", dirs.backup.c_str());
  } else if (backupDirectory == 2) {
    symlink(".", dirs.backup.c_str());
  }
  const bool backups = backupDirectory >= 3;
  MakeDirs(dirs.collection + "/GAMES");
  for (const char* base : kBases) {
    const std::string spelled = Variant(random, base);
    const std::string installedName = spelled + Extension(random);
    const std::string installed = dirs.midi + "/" + installedName;
    const std::string contents = Contents(random);
    const long stamp = random.Pick(kStamps);
    switch (random.Below(8)) {
      case 0:
        break;  // not installed
      case 1:
        MakeDirs(installed);
        break;
      case 2:
        Put(installed, contents, stamp);
        chmod(installed.c_str(), 0444);
        break;
      default:
        Put(installed, contents, stamp);
        break;
    }
    if (kCaseTwins && random.OneIn(6)) {
      Put(dirs.midi + "/" + Upper(spelled) + ".pAt", Contents(random), random.Pick(kStamps));
    }
    if (backups && !random.OneIn(3)) {
      const bool anotherCase = random.OneIn(2);
      const std::string path = dirs.backup + "/" + installedName;
      const std::string variantPath = dirs.backup + "/" + Variant(random, base) + Extension(random);
      const std::string oddPath = kOddBackupsInAnotherCase && anotherCase ? variantPath : path;
      switch (random.Below(9)) {
        case 0:
          symlink(installed.c_str(), oddPath.c_str());
          break;
        case 1:
          symlink("nowhere.pat", oddPath.c_str());
          break;
        case 2:
          MakeDirs(oddPath);
          break;
        case 3:
          mkfifo(oddPath.c_str(), 0644);
          break;
        case 4:
          Put(path, Contents(random), random.Pick(kStamps));
          chmod(path.c_str(), 0444);
          break;
        default:
          Put(anotherCase ? variantPath : path, Contents(random), random.Pick(kStamps));
          break;
      }
      if (kCaseTwins && random.OneIn(6)) {
        Put(dirs.backup + "/" + Upper(spelled) + ".pAt", Contents(random), random.Pick(kStamps));
      }
    }
    // The collection patch of the same name: absent, another, or the installed one again (which
    // an install skips when its size and stamp tell, or its bytes where the stamps cannot).
    switch (random.Below(4)) {
      case 0:
        break;
      case 1:
        Put(dirs.collection + "/" + Variant(random, base) + Extension(random), contents, stamp);
        break;
      default:
        Put(dirs.collection + "/" + Variant(random, base) + Extension(random), Contents(random),
            random.Pick(kStamps));
        break;
    }
  }
  // One spelling each: which of two the search takes is the resolver's affair, not this test's.
  for (const char* name : {"BRIGHT", random.OneIn(2) ? "GAMES/EPBRIGHT" : "GAMES/epbright"}) {
    if (random.OneIn(2)) {
      Put(dirs.collection + "/" + name + ".pat", Contents(random), random.Pick(kStamps));
    }
  }
  const int menus = 1 + random.Below(2);
  for (int m = 0; m < menus; ++m) {
    const int labels = 1 + random.Below(4);
    const char key = static_cast<char>('0' + m);
    state.menus.push_back(std::string(1, key));
    state.labels.push_back(labels);
    dirs.Inifile(key, BuiltInifile(random, labels, !random.OneIn(8)));
  }
  for (const char key : {'P', 'Q'}) {
    if (!random.OneIn(3)) dirs.Inifile(key, BuiltInifile(random, 0, random.OneIn(2)));
  }
  return state;
}

// What a directory holds by upper-cased patch name: a regular file's bytes, or what else stands
// there.
using Files = std::map<std::string, std::string>;

Files PatchesIn(const std::string& dir) {
  Files files;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(dir, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 4 || Upper(name.substr(name.size() - 4)) != ".PAT") continue;
    const std::string key = Upper(name.substr(0, name.size() - 4));
    struct stat info;
    lstat(entry.path().c_str(), &info);
    std::string what;
    if (S_ISREG(info.st_mode)) {
      what = ReadFile(entry.path().string());
    } else if (S_ISLNK(info.st_mode)) {
      what = "<link>";
    } else if (S_ISDIR(info.st_mode)) {
      what = "<directory>";
    } else {
      what = "<other>";
    }
    files[key] = files.count(key) ? files[key] + "|" + what : what;
  }
  return files;
}

bool IsOdd(const std::string& what) {
  return !what.empty() && what[0] == '<';
}

Files CollectionPatches(const std::string& collection) {
  Files files;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(collection, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (!it->is_regular_file()) continue;
    std::string relative = fs::relative(it->path(), collection).string();
    if (relative.size() < 4 || Upper(relative.substr(relative.size() - 4)) != ".PAT") continue;
    files[Upper(relative.substr(0, relative.size() - 4))] = ReadFile(it->path().string());
  }
  return files;
}

struct Tree {
  Files midi, backup, collection;
  bool backupDirectory = false;
};

Tree Look(const PatchDirs& dirs) {
  Tree tree;
  tree.midi = PatchesIn(dirs.midi);
  struct stat info;
  tree.backupDirectory = stat(dirs.backup.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  if (tree.backupDirectory) tree.backup = PatchesIn(dirs.backup);
  tree.collection = CollectionPatches(dirs.collection);
  return tree;
}

std::string Shown(const Files& files) {
  std::string text;
  for (const auto& [name, what] : files) text += "  " + name + " = '" + what + "'\n";
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The dry run's lines applied to the files before: what the run must leave.
Tree Foreseen(Tree tree, const std::vector<std::string>& lines, std::string& trouble) {
  for (const std::string& line : lines) {
    if (line.rfind("make backup directory ", 0) == 0) {
      tree.backupDirectory = true;
    } else if (line.rfind("install ", 0) == 0) {
      const size_t as = line.find(" as ");
      const size_t paren = line.find(" (", as);
      std::string source = line.substr(8, as - 8);
      const std::string installed = line.substr(as + 4, paren - as - 4);
      for (char& c : source) {
        if (c == '\\') c = '/';
      }
      if (!tree.collection.count(source)) trouble += "no collection patch " + source + "; ";
      if (line.find("(backup made first)") != std::string::npos) {
        if (tree.backup.count(installed)) trouble += "a backup of " + installed + " was there; ";
        tree.backup[installed] = tree.midi[installed];
      }
      tree.midi[installed] = tree.collection[source];
    } else if (line.rfind("restore ", 0) == 0) {
      const std::string name = line.substr(8, line.find(" from backup") - 8);
      if (!tree.backup.count(name)) trouble += "no backup of " + name + "; ";
      tree.midi[name] = tree.backup[name];
      tree.backup.erase(name);
    }
  }
  return tree;
}

// The original of each patch: its backup when it has one that is a file, else the installed
// patch.
Files Originals(const Tree& tree) {
  Files originals;
  for (const auto& [name, what] : tree.midi) {
    if (!IsOdd(what)) originals[name] = what;
  }
  for (const auto& [name, what] : tree.backup) {
    if (!IsOdd(what)) originals[name] = what;
  }
  return originals;
}

// What --status says of each patch, against the files.
// The regular files among the spellings of one name ("a|<directory>|b" holds a and b).
std::vector<std::string> FilesOf(const std::string& what) {
  std::vector<std::string> files;
  std::istringstream parts(what);
  for (std::string part; std::getline(parts, part, '|');) {
    if (!IsOdd(part)) files.push_back(part);
  }
  return files;
}

std::string StatusTrouble(const nlohmann::json& status, const Tree& tree) {
  std::string trouble;
  for (const auto& patch : status["patches"]) {
    const std::string name = Upper(patch["name"]);
    const auto midi = tree.midi.find(name);
    const auto backup = tree.backup.find(name);
    const bool installed = midi != tree.midi.end() && !IsOdd(midi->second);
    // Every backup file counts, whatever else holds its name in another spelling; with two, the
    // patch is its original only when it holds the bytes of both.
    const std::vector<std::string> backups =
        backup == tree.backup.end() ? std::vector<std::string>() : FilesOf(backup->second);
    const bool backedUp = !backups.empty();
    const bool asBackups =
        std::all_of(backups.begin(), backups.end(),
                    [&](const std::string& file) { return installed && file == midi->second; });
    const std::string verdict = patch["verdict"];
    if (patch["backup"] != backedUp) trouble += name + ": backup said wrongly; ";
    if (verdict == "not installed" && installed) trouble += name + ": it is installed; ";
    if (verdict == "collection") {
      std::string of = Upper(patch["collection"]);
      for (char& c : of) {
        if (c == '\\') c = '/';
      }
      const auto source = tree.collection.find(of);
      if (!installed || source == tree.collection.end() || source->second != midi->second) {
        trouble += name + ": not collection " + of + "; ";
      }
    }
    if (verdict == "original" && (!installed || !asBackups)) {
      trouble += name + ": not the original; ";
    }
    if (verdict == "changed" && (!installed || !backedUp || asBackups)) {
      trouble += name + ": not changed; ";
    }
  }
  for (const auto& [name, what] : tree.backup) {
    bool named = false;
    for (const auto& patch : status["patches"]) named = named || Upper(patch["name"]) == name;
    if (!FilesOf(what).empty() && !named) trouble += name + ": its backup is not shown; ";
  }
  return trouble;
}

// The program in this process: the console is headless, so the pause after a missing Inifile
// costs no time.
ProcessResult RunForm(const PatchDirs& dirs, const std::vector<std::string>& args) {
  ProcessResult result;
  const Stop stop = CaptureStop([&] {
    if (args[0][0] == '-') {
      SetPatchEnvironment(&dirs.collection, &dirs.sound);
      std::vector<const char*> argv{"tlmenu"};
      for (const std::string& arg : args) argv.push_back(arg.c_str());
      argv.push_back(nullptr);
      result.exitCode = AnswerOption(static_cast<int>(args.size() + 1), argv.data()).value_or(-1);
    } else {
      result.exitCode = RunInProcess(args, &dirs.collection, &dirs.sound);
    }
  });
  result.out = stop.out;
  result.err = stop.err;
  return result;
}

bool StartUpStop(const ProcessResult& dry) {
  return dry.out.rfind("stop: backup directory ", 0) == 0 ||
         dry.out.rfind("stop: installed patches' directory ", 0) == 0;
}

// Whether a dry run says that its run changes no patch and passes none over.
bool ChangesNothing(const ProcessResult& dry) {
  if (dry.exitCode != 0) return false;
  for (const std::string& line : Lines(dry.out)) {
    for (const char* change : {"install ", "restore ", "keep ", "stop: "}) {
      if (line.rfind(change, 0) == 0) return false;
    }
    if (line.find(": unsafe name") != std::string::npos) return false;
  }
  return true;
}

uint64_t EnvNumber(const char* name, uint64_t otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : otherwise;
}

uint64_t DifferentialSeed() {
  return EnvNumber("TLMENU_DIFFERENTIAL_SEED", 20261220);
}

// One state per test, so that they run side by side; TLMENU_DIFFERENTIAL_STATES is read when the
// tests are listed, so it makes as many tests.
class DifferentialTest : public ::testing::TestWithParam<uint64_t> {};

TEST_P(DifferentialTest, TheDryRunForeseesTheRunAndNoOriginalIsLost) {
  const uint64_t seed = DifferentialSeed();
  const uint64_t n = GetParam();
  int forms = 0;
  const uint64_t stateSeed = seed * 1000003 + n;
  std::vector<std::vector<std::string>> formsOfState = {{"S"}, {"R"}, {"P"}, {"Q"}};
  {
    TempDir probe;
    const PatchDirs dirs(probe);
    const State state = MakeState(stateSeed, dirs);
    for (size_t m = 0; m < state.menus.size(); ++m) {
      for (int choice = 0; choice <= state.labels[m] + 1; ++choice) {
        formsOfState.push_back(
            {state.menus[m], std::string(1, "0123456789ABCDEFGHIJKLMNO"[choice])});
      }
    }
  }
  for (const std::vector<std::string>& form : formsOfState) {
    TempDir root;
    const PatchDirs dirs(root);
    MakeState(stateSeed, dirs);
    const Tree before = Look(dirs);
    const ProcessResult statusBefore = RunForm(dirs, {"--status", "--json"});
    std::vector<std::string> dryArgs = {"-n"};
    dryArgs.insert(dryArgs.end(), form.begin(), form.end());
    const ProcessResult dry = RunForm(dirs, dryArgs);
    const ProcessResult run = RunForm(dirs, form);
    const Tree after = Look(dirs);
    const ProcessResult status = RunForm(dirs, {"--status", "--json"});
    ++forms;
    std::string formText;
    for (const std::string& arg : form) formText += arg + " ";
    SCOPED_TRACE("TLMENU_DIFFERENTIAL_SEED=" + std::to_string(seed) + ", state " +
                 std::to_string(n) + ", form " + formText + "\ndry run (" +
                 std::to_string(dry.exitCode) + "):\n" + dry.out + "run (" +
                 std::to_string(run.exitCode) + "):\n" + run.out + run.err + "before:\n midi\n" +
                 Shown(before.midi) + " backup\n" + Shown(before.backup) + "after:\n midi\n" +
                 Shown(after.midi) + " backup\n" + Shown(after.backup));
    EXPECT_EQ(run.exitCode, dry.exitCode);
    std::string trouble;
    const Tree foreseen = Foreseen(before, Lines(dry.out), trouble);
    EXPECT_EQ(trouble, "");
    EXPECT_EQ(Shown(after.midi), Shown(foreseen.midi));
    EXPECT_EQ(Shown(after.backup), Shown(foreseen.backup));
    EXPECT_EQ(after.backupDirectory, foreseen.backupDirectory);
    for (const auto& [name, original] : Originals(before)) {
      const bool kept = (after.midi.count(name) && after.midi.at(name) == original) ||
                        (after.backup.count(name) && after.backup.at(name) == original);
      EXPECT_TRUE(kept) << "the original of " << name << " ('" << original << "') is lost";
    }
    // A choice is in effect exactly when its run would change nothing and pass nothing over.
    // A stop of the start-up (a backup directory that cannot be made or used) is every form's,
    // and says nothing of the choice.
    if (form.size() == 2 && statusBefore.exitCode == 0 && !StartUpStop(dry)) {
      const nlohmann::json document = nlohmann::json::parse(statusBefore.out, nullptr, false);
      ASSERT_FALSE(document.is_discarded()) << statusBefore.out;
      for (const auto& menu : document["menus"]) {
        if (menu["key"] != form[0] || !menu["unknown"].is_null()) continue;
        for (const auto& choice : menu["choices"]) {
          if (choice["key"] != form[1]) continue;
          bool inEffect = false;
          for (const auto& shown : menu["inEffect"]) inEffect = inEffect || shown["key"] == form[1];
          EXPECT_EQ(inEffect, ChangesNothing(dry)) << statusBefore.out;
        }
      }
    }
    if (status.exitCode == 0) {
      const nlohmann::json document = nlohmann::json::parse(status.out, nullptr, false);
      ASSERT_FALSE(document.is_discarded()) << status.out;
      EXPECT_EQ(StatusTrouble(document, after), "") << status.out;
    }
    if (HasFailure()) break;
  }
  RecordProperty("forms", forms);
}

INSTANTIATE_TEST_SUITE_P(RandomStates, DifferentialTest,
                         ::testing::Range<uint64_t>(0, EnvNumber("TLMENU_DIFFERENTIAL_STATES", 25)),
                         [](const ::testing::TestParamInfo<uint64_t>& state) {
                           return "State" + std::to_string(state.param);
                         });

}  // namespace
