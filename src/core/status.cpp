// What is installed now, read from the installed patches, their backups and the collection. The
// verdicts compare contents; sizes and stamps only spare reading files that cannot match, and the
// quick check of an install (size in 128-byte records and stamp) is shown beside them where it
// would decide otherwise.
#include "core/status.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include "core/fixed_entries.h"
#include "core/inifile.h"
#include "core/names.h"
#include "core/places.h"
#include "core/plan.h"
#include "platform/files/dos_files.h"
#include "platform/files/dos_paths.h"
#include "platform/files/dos_search.h"
#include "platform/files/safe_files.h"
#include "platform/text/cp437.h"

namespace {

struct Looked {
  bool exists = false;
  SearchEntry entry;
  std::string path;  // POSIX
};

Looked Look(const std::string& dosPath) {
  Looked looked;
  SearchRec rec;
  SearchFirst(dosPath, kAttrArchive, rec);
  // A file that could not be looked at is not known to be absent: "not installed" or "original"
  // would be a guess, so the answer stops with the path and the reason, as a run would.
  int err = 0;
  std::string failed;
  if (DosResult() == kDosPathNotFound && TakeLookError(err, failed))
    StopOnSystemError(err, ErrorSite::kLookAtName, "look at", failed);
  if (DosResult() != kDosFound) return looked;
  looked.exists = true;
  looked.entry = rec.entry;
  looked.path = ResolvePath(dosPath);
  return looked;
}

// Whether two files of the same size hold the same bytes.
bool SameContents(const Looked& a, const Looked& b) {
  if (a.entry.size != b.entry.size) return false;
  static std::array<char, 65536> bufferA, bufferB;
  BlockFile fileA, fileB;
  OpenFile(fileA, a.path, 1, FileAccess::kReadOnly);
  BlockFileCloser closeA{fileA};
  OpenFile(fileB, b.path, 1, FileAccess::kReadOnly);
  BlockFileCloser closeB{fileB};
  bool same = true;
  for (;;) {
    const int gotA = ReadBlock(fileA, bufferA.data(), static_cast<int>(bufferA.size()));
    const int gotB = ReadBlock(fileB, bufferB.data(), static_cast<int>(bufferB.size()));
    if (gotA != gotB || !std::equal(bufferA.begin(), bufferA.begin() + gotA, bufferB.begin())) {
      same = false;
      break;
    }
    if (gotA == 0) break;
  }
  CloseFile(fileA);
  CloseFile(fileB);
  return same;
}

// One data line of an Inifile: its number, the installed patch of field 1 and its other fields.
struct DataLine {
  int number = 0;
  std::string installed;
  std::string text;
};

struct Inifile {
  bool found = false;
  int error = 0;        // why it cannot be read (0: it can)
  std::string unknown;  // the same in words: "tonedex/0pats.ini cannot be read: ..., error 5"
  std::vector<DataLine> lines;
};

Inifile ReadInifile(char key) {
  Inifile inifile;
  const std::string path = InifilePath(key);
  const Looked looked = Look(path);
  if (!looked.exists) return inifile;
  inifile.found = true;
  const AccessRefusal refusal = FileAccessRefusal(looked.path, FileAccess::kReadOnly);
  inifile.error = refusal.error;
  if (inifile.error != 0) {
    inifile.unknown = "tonedex/" + looked.entry.name +
                      " cannot be read: " + std::strerror(refusal.err) + ", error " +
                      std::to_string(inifile.error);
    return inifile;
  }
  TextFile file;
  OpenText(file, path);
  for (int number = 1; !EndOfText(file); ++number) {
    const std::string line = ReadInifileLine(file, number);
    if (!line.empty() && line[0] == '#') continue;
    std::string installed;
    if (ExtractField(line, 1, installed)) inifile.lines.push_back({number, installed, line});
  }
  CloseText(file);
  return inifile;
}

// What one installed patch is, with what it is compared against.
struct Patch {
  PatchState state;
  bool asOriginal = false;  // no backup, or the same bytes as its backup: what choice 1 leaves
  std::vector<std::string> candidates;  // collection patches the Inifiles put in its place
  bool evaluated = false;
};

struct StatusState {
  std::map<std::string, Patch> patches;  // by upper-case name
};

Patch& Named(StatusState& state, const std::string& name) {
  Patch& patch = state.patches[UpperCaseName(name)];
  patch.state.name = UpperCaseName(name);
  if (patch.candidates.empty()) patch.candidates.push_back(name);  // S installs its namesake
  return patch;
}

void AddCandidates(StatusState& state, const Inifile& inifile) {
  for (const DataLine& line : inifile.lines) {
    Patch& patch = Named(state, line.installed);
    std::string field;
    for (int16_t k = 2; ExtractField(line.text, k, field); ++k) {
      const std::string source = field == "_" ? line.installed : field;
      if (field == "/") continue;
      const auto same = [&](const std::string& c) {
        return UpperCaseName(c) == UpperCaseName(source);
      };
      if (std::none_of(patch.candidates.begin(), patch.candidates.end(), same)) {
        patch.candidates.push_back(source);
      }
    }
  }
}

void Evaluate(Patch& patch) {
  if (patch.evaluated) return;
  patch.evaluated = true;
  PatchState& s = patch.state;
  const std::string& name = patch.candidates.front();
  if (!IsPlainPatchName(name)) {
    s.unsafe = true;
    s.verdict = PatchState::Verdict::kUnsafe;
    return;
  }
  const Looked installed = Look(InstalledPatchPath(name));
  Looked backup = Look(BackupPatchPath(name));
  const std::string installedDir = ResolvePath(InstalledDirectoryPath());
  const std::string backupDir = ResolvePath(BackupDirectoryPath());
  s.twoInstalled = TwinFiles(installedDir, name + ".pat", false);
  // Every backup file in any spelling: one that something else shadows from the search is the
  // original all the same.
  std::vector<std::string> backups = BackupFilesInAnyCase(backupDir, name + ".pat");
  if (backups.size() > 1) s.twoBackups = backups;
  // Only a regular file is a backup: a restore leaves anything else under its name alone.
  if (backup.exists && !IsBackupFile(LookAtNameOrStop(backup.path))) backup.exists = false;
  if (backups.empty() && backup.exists) backups.push_back(NameOf(backup.path));
  s.installed = installed.exists;
  s.backedUp = !backups.empty();
  if (!s.twoInstalled.empty()) {
    s.verdict = PatchState::Verdict::kTwoInstalled;
    return;
  }
  if (!installed.exists) {
    s.verdict = PatchState::Verdict::kNotInstalled;
    patch.asOriginal = true;
    return;
  }
  std::string quick;
  for (const std::string& candidate : patch.candidates) {
    if (!IsNameInsideCollection(candidate)) continue;
    const Looked source = Look(CollectionPatchPath(candidate));
    if (!source.exists) continue;
    const bool same = SameContents(installed, source);
    // What the install itself would decide, held stamps and all.
    const ContentsCompared quickCheck =
        InstallWouldSkip(source.entry, source.path, installed.entry, installed.path);
    if (quickCheck.err != 0)
      StopOnSystemError(quickCheck.err, ErrorSite::kLookAtName, "look at", quickCheck.failedPath);
    const bool quickly = quickCheck.same;
    if (same && s.collection.empty()) {
      s.collection = UpperCaseName(candidate);
      s.quickDiffers = !quickly;
    }
    if (quickly && quick.empty()) quick = UpperCaseName(candidate);
  }
  // With two backups the original is not known: only bytes that both hold are it.
  patch.asOriginal = true;
  for (const std::string& each : backups) {
    Looked other;
    other.path = JoinPosixPath(backupDir, each);
    other.entry.size = LookAtNameOrStop(other.path).size;
    patch.asOriginal = patch.asOriginal && SameContents(installed, other);
  }
  if (!s.collection.empty()) {
    s.verdict = PatchState::Verdict::kCollection;
  } else {
    s.verdict = patch.asOriginal ? PatchState::Verdict::kOriginal : PatchState::Verdict::kChanged;
    s.quickMatch = quick;
  }
}

std::vector<std::string> Fields(const std::string& title) {
  std::vector<std::string> fields;
  std::string field;
  for (int16_t n = 0; ExtractField(title, n, field); ++n) fields.push_back(field);
  return fields;
}

MenuState ReadMenu(StatusState& state, char key, const std::string& title, const Inifile& inifile) {
  MenuState menu;
  menu.key = key;
  menu.title = title;
  const std::vector<std::string> fields = Fields(title);
  if (fields.size() > 1) menu.name = fields[1];
  // A choice past the 25th has no key to name it by, here or on the command line: its label is
  // left out (--check warns of it), and so is its judgement.
  for (size_t i = 2; i < fields.size() && menu.labels.size() < MenuKeys.size(); ++i) {
    menu.labels.push_back(fields[i]);
  }
  menu.readable = inifile.error == 0;
  if (!menu.readable) {
    menu.unknown = inifile.unknown;
    return menu;
  }
  for (const DataLine& line : inifile.lines) {
    const std::string name = UpperCaseName(line.installed);
    if (std::find(menu.patches.begin(), menu.patches.end(), name) == menu.patches.end()) {
      menu.patches.push_back(name);
    }
    if (!IsPlainPatchName(line.installed)) {
      menu.notes.push_back("line " + std::to_string(line.number) + ": " + line.installed +
                           ": unsafe name");
    }
  }
  // The planner is the judge: a choice is in effect when its run would change and refuse nothing.
  for (int choice = 1; choice <= static_cast<int>(menu.labels.size()); ++choice) {
    if (InifileChangesNothing(key, static_cast<int16_t>(choice))) menu.inEffect.push_back(choice);
  }
  return menu;
}

PreparedState ReadPrepared(char key, const std::vector<std::pair<char, const Inifile*>>& inifiles,
                           void (*planner)(PlanFiles&, StepSink)) {
  PreparedState prepared;
  prepared.key = key;
  // Its own Inifile is named first when it is missing too.
  for (const auto& [inifileKey, inifile] : inifiles) {
    if (!inifile->found && (prepared.missingKey == 0 || inifileKey == key))
      prepared.missingKey = inifileKey;
  }
  prepared.found = prepared.missingKey == 0;
  // A preparation without its Inifile is said to have none, and nothing more: the patches of the
  // other one's Inifile (P's, under Q) are not its own.
  if (!prepared.found) return prepared;
  for (const auto& entry : inifiles) {
    const Inifile& inifile = *entry.second;
    if (prepared.unknown.empty()) prepared.unknown = inifile.unknown;
    for (const DataLine& line : inifile.lines) {
      const std::string name = UpperCaseName(line.installed);
      if (std::find(prepared.patches.begin(), prepared.patches.end(), name) ==
          prepared.patches.end()) {
        prepared.patches.push_back(name);
      }
    }
  }
  // The same judge as for the menus: the preparation's own run would change and refuse nothing.
  prepared.prepared = prepared.found && prepared.unknown.empty() && PlanChangesNothing(planner);
  return prepared;
}

}  // namespace

StatusReport ReadStatus(char menuKey) {
  ForgetDirectoryIndexes();
  StatusState state;
  StatusReport report;
  // The menus as the main menu finds them: an unbroken run of keys from 0.
  std::vector<std::pair<char, Inifile>> menus;
  std::vector<std::string> titles;
  for (char key : MenuKeys) {
    Inifile inifile = ReadInifile(key);
    if (!inifile.found) break;
    std::string title;
    if (inifile.error == 0) title = MenuTitleOf(InifilePath(key));
    if (menuKey == 0 || menuKey == key) {
      AddCandidates(state, inifile);
      menus.emplace_back(key, std::move(inifile));
      titles.push_back(title);
    }
  }
  const Inifile games = ReadInifile('P');
  const Inifile orbita = ReadInifile('Q');
  if (menuKey == 0) {
    AddCandidates(state, games);
    AddCandidates(state, orbita);
    // Every patch that has a backup.
    SearchRec rec;
    SearchFirst(BackupDirectoryPath() + "\\*.pat", kAttrArchive, rec);
    for (bool found = DosResult() == kDosFound; found; found = DosResult() == kDosFound) {
      Named(state, NameBeforeDot(rec.entry.name));
      SearchNext(rec);
    }
  }
  for (size_t i = 0; i < menus.size(); ++i) {
    report.menus.push_back(ReadMenu(state, menus[i].first, titles[i], menus[i].second));
  }
  if (menuKey == 0) {
    report.prepared.push_back(
        ReadPrepared('P', {{'P', &games}}, [](PlanFiles& files, StepSink sink) {
          PlanFixedEntry(*FindFixedEntry('P'), files, sink);
        }));
    report.prepared.push_back(
        ReadPrepared('Q', {{'P', &games}, {'Q', &orbita}}, [](PlanFiles& files, StepSink sink) {
          PlanFixedEntry(*FindFixedEntry('Q'), files, sink);
        }));
    // A plain absence is said by the line itself; a file out of reach also needs its reason.
    for (const auto& [key, inifile] : {std::pair{'P', &games}, std::pair{'Q', &orbita}}) {
      if (!inifile->found && LookErrno(ResolvePath(InifilePath(key))) != ENOENT) {
        report.unreachable.push_back(MissingInifileReason(key));
      }
    }
  }
  for (auto& entry : state.patches) {
    // Not a structured binding: clang 14 cannot capture one in the lambda below.
    const auto& name = entry.first;
    auto& patch = entry.second;
    if (menuKey != 0 &&
        std::none_of(report.menus.begin(), report.menus.end(), [&](const MenuState& menu) {
          return std::find(menu.patches.begin(), menu.patches.end(), name) != menu.patches.end();
        })) {
      continue;
    }
    Evaluate(patch);
    report.patches.push_back(patch.state);
  }
  return report;
}

std::string JoinedNames(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
  return joined;
}

const char* VerdictWord(PatchState::Verdict verdict) {
  switch (verdict) {
    case PatchState::Verdict::kCollection:
      return "collection";
    case PatchState::Verdict::kOriginal:
      return "original";
    case PatchState::Verdict::kChanged:
      return "changed";
    case PatchState::Verdict::kNotInstalled:
      break;
    case PatchState::Verdict::kUnsafe:
      return "unsafe name";
    case PatchState::Verdict::kTwoInstalled:
      return "two installed files";
  }
  return "not installed";
}

std::string VerdictText(const PatchState& patch) {
  std::string text = VerdictWord(patch.verdict);
  if (patch.verdict == PatchState::Verdict::kCollection) text += " " + patch.collection;
  if (patch.verdict == PatchState::Verdict::kTwoInstalled) {
    text += " (" + JoinedNames(patch.twoInstalled) + ")";
  }
  return text;
}

std::string QuickCheckText(const PatchState& patch) {
  if (patch.verdict == PatchState::Verdict::kCollection && patch.quickDiffers) {
    return "size or stamp differ from " + patch.collection + ": an install of " + patch.collection +
           " would copy it again";
  }
  if (patch.verdict != PatchState::Verdict::kCollection && !patch.quickMatch.empty()) {
    return "size and stamp match " + patch.quickMatch + ": an install of " + patch.quickMatch +
           " would skip it";
  }
  return "";
}

bool StatusHasUnknown(const StatusReport& report) {
  return std::any_of(report.menus.begin(), report.menus.end(),
                     [](const MenuState& menu) { return !menu.unknown.empty(); }) ||
         std::any_of(report.prepared.begin(), report.prepared.end(),
                     [](const PreparedState& prepared) { return !prepared.unknown.empty(); });
}
