// The forms that only look (--status as text and as JSON, --dry-run of the menu choices and the
// fixed entries, --check) over random small states: installed patches, backups and collection
// patches in case variants, with stamps at the edges of the DOS range, odd things under backup
// names, and Inifiles that are either arbitrary bytes or built from pieces (titles with up to 40
// labels, actions of every kind, unsafe names). Each answer is checked against a small model:
//   every form: the files are as they were, and the output ends with a line end;
//   --status --json: one document that parses, each patch named once, each backup among them as
//   backed up, the choice keys distinct menu keys; the text form has one line for each menu, note,
//   patch and preparation of the document, each patch's line in the document's order, below the
//   three directories it judged;
//   --dry-run (-v): every line a step ("install", "restore", "skip", "keep", "stop", ...), a stop
//   only last and giving its error, else a summary last whose counts are those of the lines,
//   65 exactly when a patch is passed over for a reason; its JSON document has the same steps
//   and status;
//   --check: the summary last, its counts those of the lines, 65 exactly when it counts an error;
//   its JSON document the same findings and counts.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/fresh_run.h"
#include "core/inifile.h"
#include "fuzz_support.h"
#include "platform/files/dos_paths.h"
#include "platform/files/safe_files.h"

extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace {

namespace fs = std::filesystem;

const char* const kBases[] = {"ACPIANO", "HONKY", "EPIANO1", "ORGAN1"};
// Stamps: before 1980, the first and last packed ones, after 2107, and two ordinary ones.
const long kStamps[] = {86400, 315532800, 600000000, 1000000000, 4354819199, 4354819300};
const char* const kContents[] = {"", "a", "b", "old patch"};

std::string Variant(FuzzedDataProvider& input, std::string name) {
  switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
      for (char& c : name) c = static_cast<char>(std::tolower(c));
      break;
    case 1:
      name[0] = static_cast<char>(std::tolower(name[0]));
      break;
    default:
      break;
  }
  return name;
}

std::string Extension(FuzzedDataProvider& input) {
  const char* const spellings[] = {".pat", ".PAT", ".Pat"};
  return spellings[input.ConsumeIntegralInRange(0, 2)];
}

void Put(const std::string& path, const std::string& contents, long stamp) {
  std::ofstream(path, std::ios::binary) << contents;
  timespec times[2] = {{stamp, 0}, {stamp, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::string Contents(FuzzedDataProvider& input) {
  static const std::string kLong(300, 'x');
  const int pick = input.ConsumeIntegralInRange(0, 4);
  return pick == 4 ? kLong : std::string(kContents[pick]);
}

// What stands under a backup's name.
void MakeBackup(FuzzedDataProvider& input, const std::string& path, const std::string& installed) {
  switch (input.ConsumeIntegralInRange(0, 7)) {
    case 0:
    case 1:
    case 2:
      Put(path, Contents(input), kStamps[input.ConsumeIntegralInRange(0, 5)]);
      break;
    case 3:
      symlink(installed.c_str(), path.c_str());
      break;
    case 4:
      symlink("nowhere.pat", path.c_str());
      break;
    case 5:
      mkdir(path.c_str(), 0755);
      break;
    case 6:
      mkfifo(path.c_str(), 0644);
      break;
    default:
      Put(path, Contents(input), kStamps[0]);
      chmod(path.c_str(), 0444);
      break;
  }
}

std::string Action(FuzzedDataProvider& input) {
  const char* const actions[] = {"_",     "/",     "BRIGHT", "GAMES\\EPBRIGHT", "games/epbright",
                                 "..\\X", "HONKY", "NOSUCH", "acpiano",         "C:\\X"};
  return actions[input.ConsumeIntegralInRange(0, 9)];
}

// An Inifile built from pieces: a free first line, a title, data lines and an odd line or two.
std::string BuiltInifile(FuzzedDataProvider& input) {
  const std::string end = input.ConsumeBool() ? "\r\n" : "\n";
  std::string text;
  if (input.ConsumeBool()) text += "Patches of the collection" + end;
  // Titles may have more labels than there are keys: those past O are left out.
  const int most = 40;
  const int labels = most - input.ConsumeIntegralInRange(0, most);
  if (input.ConsumeIntegralInRange(0, 7) != 7) {
    text += "#*Menu" + std::to_string(labels);
    for (int i = 0; i < labels; ++i) {
      text += std::string(input.ConsumeIntegralInRange(1, 2), '*') + "L" + std::to_string(i);
    }
    text += end;
  }
  const int lines = 6 - input.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < lines; ++i) {
    text += "line" + std::to_string(i) + "*";
    if (input.ConsumeIntegralInRange(0, 9) == 9) {
      text += "..\\OUT";
    } else {
      text += Variant(input, kBases[input.ConsumeIntegralInRange(0, 3)]);
    }
    const int fields = 5 - input.ConsumeIntegralInRange(0, 5);
    for (int f = 0; f < fields; ++f) text += "*" + Action(input);
    text += end;
  }
  if (input.ConsumeIntegralInRange(0, 5) == 5) text += input.ConsumeRandomLengthString(80);
  return text;
}

struct Answer {
  int code = -1;
  std::string out, err;
};

std::string ReadBack(FILE* file) {
  std::string text;
  std::rewind(file);
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  std::fclose(file);
  return text;
}

// The forms' standard error goes to a file; a sanitizer's report must still reach the fuzzer's.
// The replay in the normal build has no sanitizer, and no such call.
void KeepReportsOnStandardError() {
  static const int reports = [] {
    const int fd = dup(STDERR_FILENO);
    if (__sanitizer_set_report_fd != nullptr) {
      __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    }
    return fd;
  }();
  (void)reports;
}

Answer Ask(const std::vector<std::string>& args) {
  KeepReportsOnStandardError();
  std::vector<const char*> argv{"tlmenu"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  const int savedOut = dup(STDOUT_FILENO), savedErr = dup(STDERR_FILENO);
  dup2(fileno(out), STDOUT_FILENO);
  dup2(fileno(err), STDERR_FILENO);
  StartRunAfresh();
  Answer answer;
  answer.code = AnswerOption(static_cast<int>(args.size() + 1), argv.data()).value_or(-1);
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(savedOut, STDOUT_FILENO);
  dup2(savedErr, STDERR_FILENO);
  close(savedOut);
  close(savedErr);
  answer.out = ReadBack(out);
  answer.err = ReadBack(err);
  return answer;
}

std::vector<std::string> Lines(const std::string& text) {
  Check(text.empty() || text.back() == '\n');
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t stop = text.find('\n', start);
    lines.push_back(text.substr(start, stop - start));
    start = stop + 1;
  }
  return lines;
}

// Every name below the root with its kind, size, bits and modification time.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> tree;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(root, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    struct stat info;
    if (lstat(it->path().c_str(), &info) != 0) continue;
    tree[it->path().string()] = std::to_string(info.st_mode) + " " + std::to_string(info.st_size) +
                                " " + std::to_string(info.st_mtim.tv_sec) + "." +
                                std::to_string(info.st_mtim.tv_nsec);
  }
  return tree;
}

std::string Upper(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

bool PlainAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 32 || c >= 127) return false;
  }
  return true;
}

bool IsDosStop(int code) {
  return (code >= 2 && code <= 5) || (code >= 100 && code <= 106) || (code >= 150 && code <= 162) ||
         (code >= 200 && code <= 216);
}

void CheckStatus(const std::set<std::string>& backups) {
  const Answer json = Ask({"--status", "--json"});
  const Answer text = Ask({"--status"});
  Check(json.code == text.code);
  if (json.code != 0) {
    Check(IsDosStop(json.code));
    return;
  }
  const nlohmann::json document = nlohmann::json::parse(json.out, nullptr, false);
  Check(!document.is_discarded());
  std::set<std::string> named, backedUp;
  size_t expected = 0;
  for (const auto& menu : document["menus"]) {
    std::set<std::string> keys;
    for (const auto& choice : menu["choices"]) {
      const std::string key = choice["key"];
      Check(key.size() == 1 && MenuKeys.find(key[0]) != std::string_view::npos);
      Check(keys.insert(key).second);
    }
    expected += 1 + (menu["readable"] ? menu["notes"].size() : 0);
  }
  // The sections one after the other, an empty line above each that follows text.
  std::vector<std::string> lines = Lines(text.out);
  Check(lines.size() >= 4 && lines[0].rfind("installed patches in ", 0) == 0 &&
        lines[1].rfind("backups in ", 0) == 0 && lines[2].rfind("collection in ", 0) == 0 &&
        lines[3].empty());
  lines.erase(lines.begin(), lines.begin() + 4);
  const size_t patches = document["patches"].size(), prepared = document["prepared"].size();
  size_t index = expected + (patches > 0 && expected > 0 ? 1 : 0);
  for (const auto& patch : document["patches"]) {
    const std::string name = patch["name"];
    Check(named.insert(Upper(name)).second);
    if (patch["backup"]) backedUp.insert(Upper(name));
    // The text line of the same patch, at its place.
    if (PlainAscii(name)) {
      Check(index < lines.size() && lines[index].rfind(name + " ", 0) == 0);
    }
    ++index;
  }
  Check(backedUp == backups);
  const size_t total = index + (prepared > 0 && index > 0 ? 1 : 0) + prepared;
  Check(lines.size() == total);
}

void CheckDryRun(const std::vector<std::string>& form) {
  std::vector<std::string> args = {"-n", "-v"};
  args.insert(args.end(), form.begin(), form.end());
  const Answer answer = Ask(args);
  std::vector<std::string> lines = Lines(answer.out);
  static const std::regex kSummary(
      R"(^(\d+) to install, (\d+) to restore, (\d+) passed over, (\d+) already in place)"
      R"((, \d+ not installed)?(, \d+ with nothing to put in place)?$)");
  const std::string last = lines.empty() ? "" : lines.back();
  std::smatch summary;
  const bool summed = std::regex_match(last, summary, kSummary);
  if (summed) lines.pop_back();
  static const char* const kVerbs[] = {
      "make backup directory ", "install ", "restore ", "skip ", "keep ", "stop: ", "Inifile "};
  bool passedOver = false;
  int installs = 0, restores = 0, refused = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    bool known = false;
    for (const char* verb : kVerbs) known = known || lines[i].rfind(verb, 0) == 0;
    Check(known);
    if (lines[i].rfind("stop: ", 0) == 0) {
      Check(i + 1 == lines.size());
      Check(IsDosStop(answer.code));
      Check(lines[i].find("(error " + std::to_string(answer.code) + ")") != std::string::npos);
    }
    const bool unsafe = lines[i].size() >= 13 && lines[i].rfind("skip ", 0) == 0 &&
                        lines[i].compare(lines[i].size() - 13, 13, ": unsafe name") == 0;
    passedOver = passedOver || lines[i].rfind("keep ", 0) == 0 || unsafe;
    installs += lines[i].rfind("install ", 0) == 0 ? 1 : 0;
    restores += lines[i].rfind("restore ", 0) == 0 ? 1 : 0;
    refused += lines[i].rfind("keep ", 0) == 0 || unsafe ? 1 : 0;
  }
  const bool stopped = !lines.empty() && lines.back().rfind("stop: ", 0) == 0;
  if (summed) {
    Check(std::stoi(summary[1]) == installs && std::stoi(summary[2]) == restores &&
          std::stoi(summary[3]) == refused);
  }
  // A run that stops has no summary: the stop is its last line. A plan that has steps has one.
  Check(!(summed && stopped));
  if (!stopped && installs + restores + refused > 0) Check(summed);
  if (!stopped && answer.code != 64 && !IsDosStop(answer.code)) {
    Check(answer.code == (passedOver ? 65 : 0));
  }
  // The document holds the same steps, in the same order, and the same status.
  args.push_back("--json");
  const Answer json = Ask(args);
  Check(json.code == answer.code);
  if (answer.code == 64) return;
  const nlohmann::json document = nlohmann::json::parse(json.out, nullptr, false);
  Check(!document.is_discarded() && document["format"] == 1);
  Check(document["status"] == answer.code && document["steps"].size() == lines.size());
  Check(document["summary"].is_null() != summed);
}

void CheckCheck() {
  const Answer answer = Ask({"--check"});
  if (IsDosStop(answer.code)) return;
  const std::vector<std::string> lines = Lines(answer.out);
  Check(!lines.empty());
  static const std::regex kSummary(R"(^(\d+) errors?, (\d+) warnings? in (\d+) Inifiles?$)");
  std::smatch match;
  Check(std::regex_match(lines.back(), match, kSummary));
  int errors = 0, warnings = 0;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    Check(lines[i].rfind("tonedex/", 0) == 0);
    if (lines[i].find(": error: ") != std::string::npos) ++errors;
    if (lines[i].find(": warning: ") != std::string::npos) ++warnings;
  }
  Check(errors == std::stoi(match[1]) && warnings == std::stoi(match[2]));
  Check(answer.code == (errors > 0 ? 65 : 0));
  const Answer json = Ask({"--check", "--json"});
  Check(json.code == answer.code);
  const nlohmann::json document = nlohmann::json::parse(json.out, nullptr, false);
  Check(!document.is_discarded() && document["format"] == 1);
  Check(document["findings"].size() == lines.size() - 1 && document["errors"] == errors &&
        document["warnings"] == warnings);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string root = ScratchDirectory() + "/state";
  fs::remove_all(root);
  const std::string collection = root + "/timbrex", sound = root + "/wavehome";
  const std::string midi = sound + "/midi", backup = midi + "/backup";
  fs::create_directories(collection + "/tonedex");
  fs::create_directories(collection + "/GAMES");
  fs::create_directories(midi);
  if (input.ConsumeIntegralInRange(0, 5) != 5) fs::create_directories(backup);
  // The Inifiles (first: an input that runs out gives zeros, and zeros give a menu) of the first
  // three keys and of P and Q.
  for (const char key : {'0', '1', '2', 'P', 'Q'}) {
    const int kind = input.ConsumeIntegralInRange(0, 4);
    if (kind == 4) continue;
    const std::string bytes =
        kind == 3 ? input.ConsumeRandomLengthString(600) : BuiltInifile(input);
    std::string name = std::string(1, key) + (input.ConsumeBool() ? "PATS.INI" : "pats.ini");
    std::ofstream(collection + "/tonedex/" + name, std::ios::binary) << bytes;
  }

  // The patches: each base name installed, backed up and in the collection or not, in any case.
  std::set<std::string> backups;
  for (const char* base : kBases) {
    const std::string installed = midi + "/" + Variant(input, base) + Extension(input);
    if (!input.ConsumeBool()) {
      Put(installed, Contents(input), kStamps[input.ConsumeIntegralInRange(0, 5)]);
      if (input.ConsumeIntegralInRange(0, 5) == 5) chmod(installed.c_str(), 0444);
    }
    if (fs::is_directory(backup) && !input.ConsumeBool()) {
      const std::string path = backup + "/" + Variant(input, base) + Extension(input);
      MakeBackup(input, path, installed);
      if (fs::is_regular_file(fs::symlink_status(path))) backups.insert(base);
    }
    if (!input.ConsumeBool()) {
      Put(collection + "/" + Variant(input, base) + Extension(input), Contents(input),
          kStamps[input.ConsumeIntegralInRange(0, 5)]);
    }
  }
  for (const char* name : {"BRIGHT", "GAMES/EPBRIGHT"}) {
    if (!input.ConsumeBool()) {
      Put(collection + "/" + name + Extension(input), Contents(input),
          kStamps[input.ConsumeIntegralInRange(0, 5)]);
    }
  }
  // A name that holds a line end must not print a line of its own.
  if (input.ConsumeIntegralInRange(0, 9) == 9 && fs::is_directory(backup)) {
    Put(backup + "/X\ninstall EVIL as ACPIANO.pat", "forged", kStamps[2]);
    backups.insert("X\nINSTALL EVIL AS ACPIANO");
  }

  setenv("TIMBREX", collection.c_str(), 1);
  setenv("WAVEHOME", sound.c_str(), 1);
  const std::map<std::string, std::string> before = Tree(root);
  CheckStatus(backups);
  CheckCheck();
  const char* const fixed[] = {"S", "R", "P", "Q", "s"};
  const std::string menuKey(1, "0123"[input.ConsumeIntegralInRange(0, 3)]);
  const std::string choiceKey(1, "0123456789ABCDEFGHIJKLMNOZ"[input.ConsumeIntegralInRange(0, 25)]);
  CheckDryRun({menuKey, choiceKey});
  CheckDryRun({fixed[input.ConsumeIntegralInRange(0, 4)]});
  Check(Tree(root) == before);
  return 0;
}
