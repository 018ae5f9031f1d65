// The check of the Inifiles: each file read line by line as the menus and the operations read it,
// with the rules they apply.
#include "core/check.h"

#include <map>

#include "core/inifile.h"
#include "core/names.h"
#include "core/places.h"
#include "platform/console/cp437.h"
#include "platform/files/dos_files.h"
#include "platform/files/dos_paths.h"
#include "platform/files/dos_search.h"
#include "platform/files/safe_files.h"

namespace {

// Longer lines are read whole here, so that a cut can be told.
constexpr size_t kWholeLine = 1 << 20;
constexpr std::string_view kSpecialKeys = "PQ";

struct CheckState {
  CheckReport report;
  std::string file;
  bool installedKnown = false;  // the installed patches can be looked for
};

void Add(CheckState& state, int line, bool error, std::string text) {
  state.report.findings.push_back({state.file, line, error, std::move(text)});
  ++(error ? state.report.errors : state.report.warnings);
}

bool Exists(const std::string& dosPath) {
  SearchRec rec;
  SearchFirst(dosPath, kAttrArchive, rec);
  return DosResult() == kDosFound;
}

std::string Plural(int count, const char* word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

size_t Characters(std::string_view text, bool utf8) {
  if (!utf8) return text.size();
  size_t count = 0;
  while (!text.empty()) {
    const Utf8Char c = DecodeUtf8Char(text);
    text.remove_prefix(c.length > 0 ? c.length : (c.length < 0 ? -c.length : text.size()));
    ++count;
  }
  return count;
}

// Choice k as the submenu and the command line name it: by its key.
std::string ChoiceKey(int k) {
  return k >= 1 && k <= kMaxMenus ? std::string(1, MenuKeys[k - 1]) : std::to_string(k);
}

bool Blank(std::string_view text) {
  return text.find_first_not_of(' ') == std::string_view::npos;
}

// The fields from 2 on: what each choice does with the installed patch.
void CheckActions(CheckState& state, int number, const std::string& line,
                  const std::string& installed, bool installedSafe) {
  std::string action;
  for (int16_t k = 2; ExtractField(line, k, action); ++k) {
    if (action == "/") continue;
    if (action == "_") {
      if (!installedSafe) continue;
      action = installed;
    }
    const std::string choice = " (choice " + ChoiceKey(k) + ")";
    if (!IsNameInsideCollection(action)) {
      Add(state, number, true, "unsafe collection patch name " + action + choice);
    } else if (!Exists(CollectionPatchPath(action))) {
      Add(state, number, false, "collection patch " + action + " does not exist" + choice);
    }
  }
}

// Choices first to last by their keys: "choice 2", "choices 2 to 4".
std::string Choices(int first, int last) {
  if (first == last) return "choice " + ChoiceKey(first);
  return "choices " + ChoiceKey(first) + " to " + ChoiceKey(last);
}

// A data line's action fields against the title's choices: choice k is field k of the line and
// field k + 1 of the title.
void CheckFieldCount(CheckState& state, int number, const std::string& line, int choices,
                     const std::string& installed) {
  int last = 1;
  for (std::string field; ExtractField(line, static_cast<int16_t>(last + 1), field);) ++last;
  if (last > choices) {
    Add(state, number, false,
        "an action for " + Choices(choices + 1, last) +
            ", which the title does not offer: only the command line reaches it");
  } else if (last < choices) {
    Add(state, number, false,
        "no action for " + Choices(last + 1, choices) + ": " + UpperCaseName(installed) +
            " stays as it is");
  }
}

void CheckTitle(CheckState& state, int number, const std::string& title, int& choices) {
  std::string label;
  choices = 0;
  for (int16_t field = 2; ExtractField(title, field, label); ++field) {
    ++choices;
    if (Blank(label)) {
      Add(state, number, false, "choice " + ChoiceKey(choices) + " has an empty label");
    }
  }
}

void CheckFile(CheckState& state, const std::string& path, bool menu) {
  const bool utf8 = InifileIsUtf8(path);
  TextFile file;
  OpenText(file, path);
  bool titled = false;
  int choices = 0;
  std::map<std::string, int> named;  // installed patch, upper case -> its first line
  for (int number = 1; !EndOfText(file); ++number) {
    const std::string whole = ReadLine(file, kWholeLine);
    const size_t length = Characters(whole, utf8);
    if (length > kShortStringLimit) {
      Add(state, number, true,
          "line of " + std::to_string(length) + " characters: only the first 255 are read");
    }
    const std::string line = whole.substr(0, kShortStringLimit);
    if (!line.empty() && line[0] == '#') {
      if (!titled) CheckTitle(state, number, line, choices);
      titled = true;
      continue;
    }
    std::string installed;
    if (!ExtractField(line, 1, installed)) continue;
    const bool safe = IsPlainPatchName(installed);
    if (!safe) {
      Add(state, number, true, "unsafe installed patch name " + installed);
    } else {
      const auto [first, isNew] = named.emplace(UpperCaseName(installed), number);
      if (!isNew) {
        Add(state, number, false,
            UpperCaseName(installed) + " is also named on line " + std::to_string(first->second));
      }
      if (state.installedKnown && !Exists(InstalledPatchPath(installed))) {
        Add(state, number, false, "installed patch " + installed + " is not installed");
      }
    }
    CheckActions(state, number, line, installed, safe);
    if (menu && titled && safe) CheckFieldCount(state, number, line, choices, installed);
  }
  CloseText(file);
  if (menu && !titled) {
    Add(state, 0, true,
        "no title line (a line beginning with \"#\"): its menu shows no name and no choices");
  }
}

struct Named {
  std::string name;
  bool directory = false;
};

// Every name in tonedex/ that is an Inifile's name in some case, and whether it is a directory.
std::vector<Named> InifileNames() {
  std::vector<Named> names;
  SearchRec rec;
  SearchFirst(CollectionDir() + "\\tonedex\\*pats.ini", kAttrArchive | kAttrDirectory, rec);
  for (bool found = DosResult() == kDosFound; found; found = DosResult() == kDosFound) {
    names.push_back({rec.entry.name, (rec.entry.attr & kAttrDirectory) != 0});
    SearchNext(rec);
  }
  return names;
}

// One key: which file of its name is read, the others beside it, and that file's own findings.
// Gives whether an Inifile was read.
bool CheckKey(CheckState& state, char key, const std::vector<Named>& names, char missingBefore) {
  const std::string path = InifilePath(key);
  const std::string wanted = UpperCaseName(std::string(1, key) + "pats.ini");
  SearchRec rec;
  SearchFirst(path, kAttrArchive, rec);
  const bool found = DosResult() == kDosFound;
  const std::string read = found ? rec.entry.name : "";
  for (const Named& other : names) {
    if (UpperCaseName(other.name) != wanted || other.name == read) continue;
    state.file = "tonedex/" + other.name;
    if (other.directory) {
      Add(state, 0, true, "a directory, not an Inifile: nothing is read from it");
    } else if (found) {
      Add(state, 0, true, "its name differs only in case from " + read + ", which is read");
    }
  }
  const std::string resolved = ResolvePath(path);
  const FileFacts facts = LookAtName(resolved);
  if (!found && facts.exists && !facts.directory) {
    state.file = "tonedex/" + NameOf(resolved);
    Add(state, 0, true, "not a regular file: nothing is read from it");
  }
  if (!found) return false;
  state.file = "tonedex/" + read;
  if (missingBefore != 0) {
    Add(state, 0, true,
        "never shown: the menus end at key " + std::string(1, missingBefore) +
            ", which has no Inifile");
  }
  ++state.report.inifiles;
  // A file that cannot be read would stop the menus' start; here it is one finding.
  if (const int error = FileAccessError(resolved, FileAccess::kReadOnly)) {
    Add(state, 0, true, "cannot be read (error " + std::to_string(error) + ")");
    return true;
  }
  CheckFile(state, resolved, kSpecialKeys.find(key) == std::string_view::npos);
  return true;
}

}  // namespace

CheckReport CheckInifiles() {
  CheckState state;
  state.installedKnown = LookAtName(ResolvePath(InstalledDirectoryPath())).directory;
  ForgetDirectoryIndexes();
  const std::vector<Named> names = InifileNames();
  // A tonedex/ that cannot be listed: an Inifile in another case, or a twin in case, is not seen
  // (when it cannot be searched either, no Inifile is read at all), so no clean report.
  int listingErr = 0;
  std::string listed;
  if (TakeListingError(listingErr, listed)) {
    state.file = "tonedex";
    Add(state, 0, true,
        "cannot be listed (error " + std::to_string(DosErrorFromErrno(listingErr)) + ")");
  } else if (!LookAtName(ResolvePath(CollectionDir() + "\\tonedex")).directory) {
    // Legal (S and R need no Inifile), but seldom meant: TIMBREX may name the wrong directory.
    state.file = "tonedex";
    Add(state, 0, false, "no such directory: no menus, and P and Q find no Inifile");
  }
  char missing = 0;
  for (char key : MenuKeys) {
    if (!CheckKey(state, key, names, missing) && missing == 0) missing = key;
  }
  for (char key : kSpecialKeys) CheckKey(state, key, names, 0);
  return state.report;
}

std::string FindingLine(const Finding& finding) {
  std::string text = finding.file;
  if (finding.line > 0) text += ":" + std::to_string(finding.line);
  text += finding.error ? ": error: " : ": warning: ";
  return text + finding.text;
}

std::string SummaryLine(const CheckReport& report) {
  return Plural(report.errors, "error") + ", " + Plural(report.warnings, "warning") + " in " +
         Plural(report.inifiles, "Inifile");
}
