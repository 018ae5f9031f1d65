// The check of the Inifiles: each file read line by line as the menus and the operations read it,
// with the rules they apply.
#include "core/check.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "core/inifile.h"
#include "core/names.h"
#include "core/places.h"
#include "core/plan.h"
#include "core/status.h"
#include "platform/files/dos_files.h"
#include "platform/files/dos_paths.h"
#include "platform/files/dos_search.h"
#include "platform/files/safe_files.h"
#include "platform/text/cp437.h"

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

// Whether a patch is there; a look that failed for another reason than absence leaves its errno
// and path in `err` and `failed` (and the patch counts as not there).
bool Exists(const std::string& dosPath, int& err, std::string& failed) {
  SearchRec rec;
  SearchFirst(dosPath, kAttrArchive, rec);
  err = 0;
  if (DosResult() != kDosFound) TakeLookError(err, failed);
  return DosResult() == kDosFound;
}

std::string CannotLookText(int err, const std::string& failed) {
  return "cannot be looked at: " + failed + ": " + std::strerror(err);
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

// Choice k as the submenu and the command line name it: by its key. The keys end at O; a choice
// past it has none, so it is not given a number that no key stands for.
std::string ChoiceName(int k) {
  if (k >= 1 && k <= kMaxMenus) return "choice " + std::string(1, MenuKeys[k - 1]);
  return "a choice past O";
}

bool Blank(std::string_view text) {
  return text.find_first_not_of(' ') == std::string_view::npos;
}

// One name in two spellings under midi/ or its backup/: the runs keep both files and the patch.
void CheckTwins(CheckState& state, int number, const std::string& installed) {
  const std::string file = installed + ".pat";
  for (const bool backups : {false, true}) {
    const std::string dir = ResolvePath(backups ? BackupDirectoryPath() : InstalledDirectoryPath());
    const std::vector<std::string> twins = TwinFiles(dir, file, backups);
    if (twins.empty()) continue;
    Add(state, number, true,
        std::string(backups ? "two backups" : "two installed files") + " for " +
            UpperCaseName(installed) + ": " + JoinedNames(twins) + ", so it is kept as it is");
  }
}

// The fields from 2 on: what each choice does with the installed patch.
void CheckActions(CheckState& state, int number, const std::string& line,
                  const std::string& installed, bool installedSafe) {
  std::string action;
  std::string failed;
  for (int16_t k = 2; ExtractField(line, k, action); ++k) {
    if (action == "/") continue;
    if (action == "_") {
      if (!installedSafe) continue;
      action = installed;
    }
    const std::string choice = " (" + ChoiceName(k) + ")";
    if (!IsNameInsideCollection(action)) {
      Add(state, number, true, "unsafe collection patch name " + action + choice);
    } else if (int err = 0; !Exists(CollectionPatchPath(action), err, failed)) {
      if (err != 0) {
        Add(state, number, true,
            "collection patch " + action + " " + CannotLookText(err, failed) + choice);
      } else {
        Add(state, number, false, "collection patch " + action + " does not exist" + choice);
      }
    }
  }
}

// Choices first to last by their keys: "choice 2", "choices 2 to 4"; those past O by their count:
// "choices 5 to O and 3 choices past O".
std::string Choices(int first, int last) {
  std::string text;
  if (first <= kMaxMenus) {
    const int keyed = std::min(last, kMaxMenus);
    text = first == keyed
               ? ChoiceName(first)
               : "choices " + ChoiceName(first).substr(7) + " to " + ChoiceName(keyed).substr(7);
  }
  if (last > kMaxMenus) {
    const int past = last - std::max(first, kMaxMenus + 1) + 1;
    text += (text.empty() ? "" : " and ") + Plural(past, "choice") + " past O";
  }
  return text;
}

// A data line's action fields against the title's choices: choice k is field k of the line and
// field k + 1 of the title.
void CheckFieldCount(CheckState& state, int number, const std::string& line, int choices,
                     const std::string& installed) {
  int last = 1;
  for (std::string field; ExtractField(line, static_cast<int16_t>(last + 1), field);) ++last;
  // What the title does not offer only the command line reaches, and it names choices by keys.
  const int keyed = std::min(last, kMaxMenus);
  if (keyed > choices) {
    Add(state, number, false,
        "an action for " + Choices(choices + 1, keyed) +
            ", which the title does not offer: only the command line reaches it");
  }
  const int past = last - std::max(choices, kMaxMenus);
  if (past > 0) {
    Add(state, number, false,
        "an action for " + Choices(last - past + 1, last) +
            ", which the title does not offer: nothing reaches it, as no key names it");
  }
  if (last < choices) {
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
    if (Blank(label) && choices <= kMaxMenus) {
      Add(state, number, false, ChoiceName(choices) + " has an empty label");
    }
  }
  if (choices > kMaxMenus) {
    Add(state, number, false,
        Plural(choices - kMaxMenus, "label") +
            " past choice O: no key names them, so the menu shows them without one and the "
            "command line cannot reach them");
  }
}

// Where the first Ctrl+Z of the file stands (the line, from 1), when text follows it: DOS ends a
// text file at a Ctrl+Z, so that text is never read. One at the very end, after the last line, is
// what DOS editors wrote, and loses nothing. 0 when nothing is lost.
int LineOfCuttingCtrlZ(const std::string& path) {
  BlockFile file;
  OpenFile(file, path, 1, FileAccess::kReadOnly);
  char piece[4096];
  int line = 1;
  int ctrlZLine = 0;
  bool afterCr = false;
  for (int n; (n = ReadBlock(file, piece, sizeof piece)) > 0;) {
    for (const char c : std::string_view(piece, static_cast<size_t>(n))) {
      if (ctrlZLine != 0) {
        if (c != '\x1a' && c != '\r' && c != '\n' && c != ' ' && c != '\t') {
          CloseFile(file);
          return ctrlZLine;
        }
        continue;
      }
      if (c == '\x1a') ctrlZLine = line;
      // A line ends at CR, LF, or CR LF, as the text reader ends it.
      if (c == '\r' || (c == '\n' && !afterCr)) ++line;
      afterCr = c == '\r';
    }
  }
  CloseFile(file);
  return 0;
}

// The findings of the file being checked that come before line `number`'s, from `first` on: where
// a finding about that line found only later goes.
std::vector<Finding>::iterator PlaceOfLine(CheckState& state, size_t first, int number) {
  auto& findings = state.report.findings;
  auto place = findings.begin() + static_cast<std::ptrdiff_t>(first);
  while (place != findings.end() && (place->line == 0 || place->line <= number)) ++place;
  return place;
}

void CheckFile(CheckState& state, const std::string& path, bool menu) {
  const bool utf8 = InifileIsUtf8(path);
  const size_t firstFinding = state.report.findings.size();
  TextFile file;
  OpenText(file, path);
  int titleLine = 0;
  int choices = 0;
  std::map<std::string, int> named;  // installed patch, upper case -> its first line
  std::vector<int> beforeTitle;      // data lines above the title line
  for (int number = 1; !EndOfText(file); ++number) {
    std::string whole = ReadLine(file, kWholeLine);
    if (number == 1 && whole.starts_with(kByteOrderMark)) {
      whole.erase(0, kByteOrderMark.size());
      Add(state, number, false, "begins with a UTF-8 byte-order mark, which is skipped");
    }
    const size_t length = Characters(whole, utf8);
    if (length > kShortStringLimit) {
      Add(state, number, true,
          "line of " + std::to_string(length) + " characters: only the first 255 are read");
    }
    const std::string line = whole.substr(0, kShortStringLimit);
    if (!line.empty() && line[0] == '#') {
      if (!menu) {
        Add(state, number, false, "a title line: P and Q show no menu, so it is ignored");
      } else if (titleLine != 0) {
        Add(state, number, false,
            "a second title line: it is ignored, the menu's title is on line " +
                std::to_string(titleLine));
      } else {
        CheckTitle(state, number, line, choices);
      }
      if (titleLine == 0) titleLine = number;
      continue;
    }
    std::string installed;
    if (!ExtractField(line, 1, installed)) continue;
    // A leading run of "*" separates nothing, so the first name on the line is free text.
    if (line[0] == '*') {
      std::string free;
      ExtractField(line, 0, free);
      Add(state, number, false,
          "begins with \"*\": " + free + " is taken as free text, so the installed patch is " +
              installed);
    }
    if (menu && titleLine == 0) beforeTitle.push_back(number);
    const bool safe = IsPlainPatchName(installed);
    if (!safe) {
      Add(state, number, true, "unsafe installed patch name " + installed);
    } else {
      const auto [first, isNew] = named.emplace(UpperCaseName(installed), number);
      if (!isNew) {
        Add(state, number, false,
            UpperCaseName(installed) + " is also named on line " + std::to_string(first->second));
      }
      int err = 0;
      std::string failed;
      if (state.installedKnown && !Exists(InstalledPatchPath(installed), err, failed)) {
        if (err != 0) {
          Add(state, number, true,
              "installed patch " + installed + " " + CannotLookText(err, failed));
        } else {
          Add(state, number, false, "installed patch " + installed + " is not installed");
        }
      }
      // Every run passes such a patch over, so it is told once, where it is first named.
      if (state.installedKnown && isNew) CheckTwins(state, number, installed);
    }
    if (!menu) {
      // P and Q run as choice 1, which reads field 1 alone.
      std::string action;
      if (ExtractField(line, 2, action)) {
        Add(state, number, false,
            "fields after the installed patch are ignored: P and Q only put patches back");
      }
      continue;
    }
    CheckActions(state, number, line, installed, safe);
    if (titleLine != 0 && safe) CheckFieldCount(state, number, line, choices, installed);
  }
  CloseText(file);
  if (const int cut = LineOfCuttingCtrlZ(path)) {
    state.report.findings.insert(
        PlaceOfLine(state, firstFinding, cut),
        {state.file, cut, false, "a Ctrl+Z ends the text here: what follows it is not read"});
    ++state.report.warnings;
  }
  // Only known once the title is met; each goes in its line's place.
  for (const int number : titleLine != 0 ? beforeTitle : std::vector<int>{}) {
    state.report.findings.insert(
        PlaceOfLine(state, firstFinding, number),
        {state.file, number, false,
         "a patch line above the title line (line " + std::to_string(titleLine) +
             "): it counts all the same, but checks nothing against the title's choices"});
    ++state.report.warnings;
  }
  if (menu && titleLine == 0) {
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
  const std::string midi = ResolvePath(InstalledDirectoryPath());
  const FileFacts installedDir = LookAtName(midi);
  state.installedKnown = installedDir.directory;
  // Without a look at the installed patches no line is checked against them: the report would
  // be clean for want of seeing, so that is an error of its own.
  if (installedDir.lookErrno != 0) {
    state.file = midi;
    Add(state, 0, true,
        std::string("cannot be looked at: ") + std::strerror(installedDir.lookErrno) +
            ": no installed patch is checked");
  }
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
  } else if (const FileFacts tonedex = LookAtName(ResolvePath(CollectionDir() + "\\tonedex"));
             tonedex.lookErrno != 0) {
    // Not seen is not missing: the menus may well be there.
    state.file = "tonedex";
    Add(state, 0, true, std::string("cannot be looked at: ") + std::strerror(tonedex.lookErrno));
  } else if (!tonedex.directory) {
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
