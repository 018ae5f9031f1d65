// What a patch-set operation is going to do, decided on the files as they are and as the steps
// planned before leave them.
#include "core/plan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "core/inifile.h"
#include "core/names.h"
#include "core/places.h"
#include "platform/files/dos_files.h"
#include "platform/files/dos_paths.h"
#include "platform/files/safe_files.h"

namespace {

struct DosParts {
  std::string dir;   // "" when the path has no separator
  std::string name;  // the last component
};
DosParts SplitDosPath(const std::string& dosPath) {
  size_t cut = std::string::npos;
  for (size_t at = dosPath.size(); at > 0 && cut == std::string::npos; --at) {
    if (dosPath[at - 1] == '\\' || dosPath[at - 1] == '/') cut = at - 1;
  }
  if (cut == std::string::npos) return {"", dosPath};
  return {dosPath.substr(0, cut == 0 ? 1 : cut), dosPath.substr(cut + 1)};
}

// DOS directory paths as ResolvePath gave them in this plan: a run creates and removes files,
// never directories.
const std::string& PosixDirectory(PlanFiles& files, const std::string& dosDir) {
  auto known = files.directories.find(dosDir);
  if (known == files.directories.end()) {
    known = files.directories.emplace(dosDir, dosDir.empty() ? "" : ResolvePath(dosDir)).first;
  }
  return known->second;
}

struct Looked {
  int result = kDosNoMoreFiles;  // as the search gives it
  SearchEntry entry;
  std::string path;      // POSIX, when found
  std::string contents;  // POSIX: the file on disk whose bytes it holds once the plan is done
  std::string bitsOf;    // POSIX: the file on disk whose permission bits it then has
  int lookErrno = 0;     // not found because a look failed (TakeLookError): not known to be absent
  std::string lookPath;
};

size_t UpperKey(const std::string& path) {
  return std::hash<std::string>{}(DirectoryOf(path) + '/' + UpperCaseName(NameOf(path)));
}

// A patch as the search would find it once the planned steps are done: what the search finds now,
// unless a planned step removed it, or a file of that name (in any spelling) that a planned step
// makes. `directoryWillBeMade`: a missing directory counts as an empty one.
// `kindOnly`: a real run's look for a restore, which moves the backup by its name onto the
// installed one and looks at that just before it does: no more is asked of a file than the
// directory's listing said (SearchKindFirst).
Looked Look(PlanFiles& files, const std::string& dosPath, bool directoryWillBeMade = false,
            bool kindOnly = false) {
  Looked looked;
  SearchRec rec;
  if (kindOnly) {
    SearchKindFirst(dosPath, kAttrArchive, rec);
  } else {
    SearchFirst(dosPath, kAttrArchive, rec);
  }
  looked.result = DosResult();
  const DosParts parts = SplitDosPath(dosPath);
  const std::string& dir = PosixDirectory(files, parts.dir);
  if (looked.result == kDosFound) {
    looked.path = JoinPosixPath(dir, rec.entry.name);
    looked.entry = rec.entry;
    looked.contents = looked.path;
    looked.bitsOf = looked.path;
    const auto planned = files.changed.find(looked.path);
    if (planned == files.changed.end()) return looked;
    if (planned->second.exists) {
      looked.entry = planned->second.entry;
      looked.contents = planned->second.contents;
      looked.bitsOf = planned->second.bitsOf;
      return looked;
    }
    looked.result = kDosNoMoreFiles;
  }
  if (looked.result == kDosPathNotFound && TakeLookError(looked.lookErrno, looked.lookPath))
    return looked;
  if (looked.result == kDosPathNotFound && directoryWillBeMade) looked.result = kDosNoMoreFiles;
  if (looked.result != kDosNoMoreFiles) return looked;
  const auto made = files.madeByUpperName.find(UpperKey(JoinPosixPath(dir, parts.name)));
  if (made == files.madeByUpperName.end() || made->second == 0) return looked;
  const std::string wanted = UpperCaseName(parts.name);
  for (const auto& [path, planned] : files.changed) {
    if (planned.exists && DirectoryOf(path) == DirectoryOf(JoinPosixPath(dir, "x")) &&
        UpperCaseName(NameOf(path)) == wanted) {
      looked = {kDosFound, planned.entry, path, planned.contents, planned.bitsOf, 0, ""};
      return looked;
    }
  }
  return looked;
}

void Record(PlanFiles& files, const std::string& path, bool exists, SearchEntry entry,
            const std::string& contents = "", const std::string& bitsOf = "") {
  if (files.stepsAreCarriedOut) return;
  entry.name = NameOf(path);
  PlanFiles::Planned& planned = files.changed[path];
  if (planned.exists != exists) files.madeByUpperName[UpperKey(path)] += exists ? 1 : -1;
  planned = {exists, entry, contents, bitsOf};
}

// The quick check: the same size in whole records of 128 bytes and the same packed stamp. A stamp
// held to the edge of the packed range stands for any time before 1980 (or after 2107), so two
// patches both dated 1970 would pass for one: the bytes decide then. Exact times would not serve,
// since a FAT file system keeps no time before 1980 and only steps of 2 seconds.
ContentsCompared SamePatch(const Looked& source, const Looked& installed) {
  return InstallWouldSkip(source.entry, source.contents, installed.entry, installed.contents);
}

// Whether a file that the planning looks at stands on the disk now, rather than being made by a
// planned step: only such a file's rights can be asked for.
bool OnDisk(const PlanFiles& files, const std::string& path) {
  return files.changed.find(path) == files.changed.end() && KnownKind(path).exists;
}

// How the stop is said: the system's own reason, except for a file refused by its read-only mark.
std::string StopWords(const AccessRefusal& refusal, FileAccess access) {
  if (refusal.readOnlyMark) return "is read-only";
  if (refusal.err == ENOENT)
    return refusal.error == kDosPathNotFound ? "cannot be reached" : "is missing";
  if (refusal.err == EROFS) return "is on a read-only file system";
  return std::string(access == FileAccess::kReadOnly ? "cannot be read: " : "cannot be written: ") +
         std::strerror(refusal.err);
}

// The rights are asked of `path` as it stands on the disk now; `name` is what the line calls it.
void Foresee(PlanStep& step, const std::string& path, FileAccess access, const std::string& name) {
  if (step.foreseenError != 0) return;
  const AccessRefusal refusal = FileAccessRefusal(path, access);
  if (refusal.error == 0) return;
  step.foreseenError = refusal.error;
  step.foreseenName = name;
  step.foreseenWhy = StopWords(refusal, access);
}

PlanStep Refused(Refusal refusal, std::string_view installed, std::string refusedPath = "",
                 bool ofRestore = false) {
  PlanStep step;
  RefusalStep& refused = step.what.emplace<RefusalStep>();
  refused.refusal = refusal;
  refused.refusedPath = std::move(refusedPath);
  refused.ofRestore = ofRestore;
  step.installed = installed;
  return step;
}

// A collection patch that could not be looked at is that patch's problem: it is passed over.
PlanStep CannotLook(const Looked& looked, std::string_view source, std::string_view installed) {
  PlanStep step = Refused(Refusal::kCannotLook, installed, looked.lookPath);
  step.source = source;
  step.lookErrno = looked.lookErrno;
  step.lookPath = looked.lookPath;
  return step;
}

// An installed patch, a backup or their directory that could not be looked at stops the run with
// its DOS number: nothing on the sound card's side may be taken for absent when it was not seen.
PlanStep LookStop(const Looked& looked, std::string_view source, std::string_view installed) {
  PlanStep step;
  step.source = source;
  step.installed = installed;
  step.lookErrno = looked.lookErrno;
  step.lookPath = looked.lookPath;
  step.foreseenError = DosErrorFromErrno(looked.lookErrno);
  step.foreseenName = looked.lookPath;
  return step;
}

PlanStep Skipped(SkipReason reason, std::string_view source, std::string_view installed) {
  PlanStep step;
  step.what = SkipStep{reason};
  step.source = source;
  step.installed = installed;
  return step;
}

PlanStep Unsafe(std::string_view name, std::string_view source, std::string_view installed) {
  PlanStep step = Refused(Refusal::kUnsafeName, installed);
  step.source = source;
  std::get<RefusalStep>(step.what).unsafeName = name;
  return step;
}

// The searches match names in any case, so two installed patches whose names differ only in case
// (acpiano.pat and ACPIANO.PAT) would share one backup: the second would be replaced with no backup
// of its own, or a restore would put the first one's original over it. A backup spelled exactly as
// another installed patch belongs to that patch.
bool BackupOfAnother(const std::string& backupName, const std::string& installed) {
  if (backupName == NameOf(installed)) return false;
  const FileFacts other = KnownFacts(JoinPosixPath(DirectoryOf(installed), backupName));
  return other.exists && !SameFile(other, KnownFacts(installed));
}

// The names in `dir` that spell `name` in some case, as they stand once the planned steps are done
// (a step never makes a second spelling: it would have found the first): those that hold a patch,
// and the others. For a backup only a regular file of its own counts; an installed patch may be a
// link to one.
struct Spellings {
  std::vector<std::string> files, others;
  std::string other;  // POSIX: the first of the others
};
Spellings SpellingsOf(const PlanFiles& files, const std::string& dir, const std::string& name,
                      bool backups) {
  Spellings spellings;
  for (const std::string& spelled : NamesInAnyCase(dir, name)) {
    const std::string path = JoinPosixPath(dir, spelled);
    const auto planned = files.changed.find(path);
    if (planned != files.changed.end() && !planned->second.exists) continue;
    const FileFacts facts = KnownKind(path);
    if (backups ? IsBackupFile(facts) : facts.exists && facts.regular) {
      spellings.files.push_back(spelled);
    } else {
      if (spellings.others.empty()) spellings.other = path;
      spellings.others.push_back(spelled);
    }
  }
  return spellings;
}

// Two backups are two regular files; beside an installed patch, anything else under its name in
// another spelling makes two as well (the sound card may open either), while something that holds
// a backup's name is a name in use.
std::vector<std::string> Twins(const Spellings& spellings, bool backups) {
  std::vector<std::string> twins = spellings.files;
  if (!backups && !twins.empty()) {
    twins.insert(twins.end(), spellings.others.begin(), spellings.others.end());
    std::sort(twins.begin(), twins.end());
  }
  if (twins.size() < 2) twins.clear();
  return twins;
}

std::string Listed(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  return list;
}

// Two files under one name: the patch stays as it is, and so do both.
std::optional<PlanStep> TwinsOf(const PlanFiles& files, const std::string& name,
                                std::string_view installedName, bool restore) {
  for (const bool backups : {true, false}) {
    const std::string& dir = backups ? files.backupDir : files.installedDir;
    // Nearly every name has one spelling: two files need two names, and the plan only takes
    // names away from what the directory lists.
    if (CountNamesInAnyCase(dir, name) < 2) continue;
    const std::vector<std::string> twins = Twins(SpellingsOf(files, dir, name, backups), backups);
    if (twins.empty()) continue;
    PlanStep step = Refused(backups ? Refusal::kTwoBackups : Refusal::kTwoInstalled, installedName,
                            dir, restore);
    std::get<RefusalStep>(step.what).twins = Listed(twins);
    return step;
  }
  return std::nullopt;
}

// The search for the backup said neither "found" nor "no such file": the backup directory is
// missing, or something else stands under its name.
PlanStep NoBackupPlace(const PlanFiles& files, std::string_view installed, int searchResult) {
  const FileFacts dir = KnownFacts(files.backupDir);
  PlanStep step = Refused(Refusal::kBackupSearchError, installed, files.backupDir);
  RefusalStep& refused = std::get<RefusalStep>(step.what);
  refused.searchResult = searchResult;
  if (!dir.exists) {
    refused.refusal = Refusal::kNoBackupDirectory;
  } else if (!dir.directory) {
    refused.refusal = Refusal::kBackupDirectoryIsFile;
  }
  return step;
}

bool BackupDirectoryMissing(const PlanFiles& files) {
  return files.backupDirectoryWillBeMade && !KnownFacts(files.backupDir).exists;
}

bool DirectoryStandsAt(const PlanFiles& files, const std::string& path) {
  if (files.changed.find(path) != files.changed.end()) return false;
  const FileFacts facts = KnownFacts(path);
  return facts.exists && facts.directory && !facts.symbolicLink;
}

// One data line under one choice. Field 1 names the installed patch; choice 1 puts it back, any
// higher choice k does what field k says ("_" the patch of the same name, "/" put it back, else
// the collection patch of that name). A line without the field does nothing for that choice.
std::optional<PlanStep> PlanLine(PlanFiles& files, const std::string& line, int16_t choice) {
  if (!line.empty() && line[0] == '#') return std::nullopt;
  std::string installed;
  if (!ExtractField(line, 1, installed)) return std::nullopt;
  if (choice > 1) {
    std::string action;
    if (!ExtractField(line, choice, action)) return std::nullopt;
    if (action == "_") action = installed;
    return action == "/" ? PlanRestore(files, installed) : PlanInstall(files, action, installed);
  }
  if (choice == 1) return PlanRestore(files, installed);
  return std::nullopt;
}

// Each match of a whole-directory search, in the order of its snapshot, until `each` says stop.
// What `each` does between two matches (a real run carries out a step) may search or leave its
// own answer in DosResult: the snapshot is this search's own, and its answer is read at once.
template <typename Each>
void ForEachMatch(const std::string& pattern, Each each, bool kindOnly = false) {
  SearchRec rec;
  if (kindOnly) {
    SearchKindFirst(pattern, kAttrArchive, rec);
  } else {
    SearchFirst(pattern, kAttrArchive, rec);
  }
  StopIfListingFailed();
  bool found = DosResult() == kDosFound;
  while (found && each(rec.entry.name)) {
    SearchNext(rec);
    found = DosResult() == kDosFound;
  }
}

// Where a missing Inifile was looked for, and what the system said of it.
std::string MissingInifileWhy(char key, const std::string& dosPath) {
  if (!IsInifileKey(key)) return std::string("\"") + key + "\" is no menu key";
  const std::string looked = ResolvePath(dosPath);
  const int err = LookErrno(looked);
  return "looked for " + looked + ": " + (err == 0 ? "not a regular file" : std::strerror(err));
}

// The words of every refusal, one row each. `what` says it for the dry run ("keep NAME: " before
// it), `status` for the window ("Kept NAME: " before it), `why` for standard error ("NAME kept: "
// before it, or "NAME not restored: " for a restore). An unsafe name has no NAME to keep and says
// itself whole.
struct RefusalWords {
  Refusal refusal;
  std::string (*what)(const PlanStep&, const RefusalStep&);
  std::string (*status)(const PlanStep&, const RefusalStep&);
  std::string (*why)(const PlanStep&, const RefusalStep&);
};

std::string RefusedName(const PlanStep& step) {
  return UpperCaseName(step.installed);
}

const RefusalWords kRefusals[] = {
    {Refusal::kUnsafeName,
     [](const PlanStep& s, const RefusalStep& r) {
       return "skip " + r.unsafeName + ": unsafe name";
     },
     [](const PlanStep& s, const RefusalStep& r) { return "Skipped: unsafe name " + r.unsafeName; },
     [](const PlanStep& s, const RefusalStep& r) { return "unsafe name " + r.unsafeName; }},
    {Refusal::kBackupNameInUse,
     [](const PlanStep&, const RefusalStep&) { return std::string("backup name in use"); },
     [](const PlanStep&, const RefusalStep&) { return std::string("backup name in use"); },
     [](const PlanStep& s, const RefusalStep& r) {
       return "backup name in use: " + r.refusedPath + " is " + WhatStandsAt(r.refusedPath);
     }},
    {Refusal::kNoBackupDirectory,
     [](const PlanStep&, const RefusalStep&) { return std::string("no backup directory"); },
     [](const PlanStep&, const RefusalStep&) { return std::string("no backup directory"); },
     [](const PlanStep& s, const RefusalStep& r) {
       return "no backup directory " + r.refusedPath;
     }},
    {Refusal::kBackupDirectoryIsFile,
     [](const PlanStep&, const RefusalStep&) { return std::string("backup directory is a file"); },
     [](const PlanStep&, const RefusalStep&) { return std::string("backup dir is a file"); },
     [](const PlanStep& s, const RefusalStep& r) {
       return "backup directory " + r.refusedPath + " is not a directory";
     }},
    {Refusal::kBackupSearchError,
     [](const PlanStep& s, const RefusalStep& r) {
       return "backup search error " + std::to_string(r.searchResult);
     },
     [](const PlanStep& s, const RefusalStep& r) {
       return "backup search error " + std::to_string(r.searchResult);
     },
     [](const PlanStep& s, const RefusalStep& r) {
       return "backup search error " + std::to_string(r.searchResult) + " in " + r.refusedPath;
     }},
    {Refusal::kPathTooLong,
     [](const PlanStep&, const RefusalStep&) { return std::string("path too long"); },
     [](const PlanStep&, const RefusalStep&) { return std::string("path too long"); },
     [](const PlanStep& s, const RefusalStep& r) {
       return "path too long (" + std::to_string(r.refusedPath.size()) +
              " characters): " + r.refusedPath;
     }},
    {Refusal::kSourceChanged,
     [](const PlanStep&, const RefusalStep&) {
       return std::string("collection patch changed while being copied");
     },
     [](const PlanStep&, const RefusalStep&) { return std::string("source changed"); },
     [](const PlanStep& s, const RefusalStep& r) {
       return r.refusedPath + " changed while being copied";
     }},
    {Refusal::kTwoBackups,
     [](const PlanStep& s, const RefusalStep& r) { return "two backups (" + r.twins + ")"; },
     [](const PlanStep&, const RefusalStep&) { return std::string("two backups"); },
     [](const PlanStep& s, const RefusalStep& r) {
       return "two backups for " + RefusedName(s) + " in " + r.refusedPath + ": " + r.twins;
     }},
    {Refusal::kTwoInstalled,
     [](const PlanStep& s, const RefusalStep& r) {
       return "two installed files (" + r.twins + ")";
     },
     [](const PlanStep&, const RefusalStep&) { return std::string("two installed files"); },
     [](const PlanStep& s, const RefusalStep& r) {
       return "two installed files for " + RefusedName(s) + " in " + r.refusedPath + ": " + r.twins;
     }},
    {Refusal::kCannotLook,
     [](const PlanStep& s, const RefusalStep& r) {
       return "cannot look at " + r.refusedPath + " (" + std::strerror(s.lookErrno) + ")";
     },
     [](const PlanStep&, const RefusalStep&) { return std::string("source out of reach"); },
     [](const PlanStep& s, const RefusalStep& r) {
       return "cannot look at " + r.refusedPath + ": " + std::strerror(s.lookErrno);
     }},
    {Refusal::kKeptVersionGone,
     [](const PlanStep& s, const RefusalStep&) {
       return "cannot undo run " + s.source + ": its kept version is gone or changed";
     },
     [](const PlanStep&, const RefusalStep&) { return std::string("kept version gone"); },
     [](const PlanStep& s, const RefusalStep& r) {
       return "cannot undo run " + s.source + ": the kept version " + r.refusedPath +
              " is gone or changed";
     }},
    {Refusal::kCollectionPatchChanged,
     [](const PlanStep& s, const RefusalStep&) {
       return "cannot undo run " + s.source + ": the collection patch changed since";
     },
     [](const PlanStep&, const RefusalStep&) { return std::string("collection patch changed"); },
     [](const PlanStep& s, const RefusalStep& r) {
       return "cannot undo run " + s.source + ": the collection patch " + r.refusedPath +
              " is gone or changed since";
     }},
    {Refusal::kBackupChanged,
     [](const PlanStep& s, const RefusalStep&) {
       return "cannot undo run " + s.source + ": its backup is gone or changed";
     },
     [](const PlanStep&, const RefusalStep&) { return std::string("backup changed"); },
     [](const PlanStep& s, const RefusalStep& r) {
       return "cannot undo run " + s.source + ": the backup " + r.refusedPath +
              " it made is gone or changed";
     }},
    {Refusal::kOriginalChanged,
     [](const PlanStep& s, const RefusalStep&) {
       return "cannot undo run " + s.source + ": the original it put back changed since";
     },
     [](const PlanStep&, const RefusalStep&) { return std::string("original changed"); },
     [](const PlanStep& s, const RefusalStep& r) {
       return "cannot undo run " + s.source + ": the original it put back in " + r.refusedPath +
              " changed since, and no backup can be made of it";
     }},
};

const RefusalWords& WordsOf(Refusal refusal) {
  for (const RefusalWords& words : kRefusals) {
    if (words.refusal == refusal) return words;
  }
  // Every kind has its row; a missing one is a fault of this table, shown rather than hidden.
  static const RefusalWords kUnknown{
      refusal, [](const PlanStep&, const RefusalStep&) { return std::string("refused"); },
      [](const PlanStep&, const RefusalStep&) { return std::string("refused"); },
      [](const PlanStep&, const RefusalStep&) { return std::string("refused"); }};
  return kUnknown;
}

std::string SkipText(const PlanStep& step) {
  switch (std::get<SkipStep>(step.what).reason) {
    case SkipReason::kAlreadyInstalled:
      return "skip " + UpperCaseName(step.installed) + ": already installed";
    case SkipReason::kNotInCollection:
      return "skip " + UpperCaseName(step.installed) + ": " + UpperCaseName(step.source) +
             " is not in the collection";
    case SkipReason::kNotInstalled:
      return "skip " + UpperCaseName(step.installed) + ": not installed";
    case SkipReason::kNoBackup:
      return "skip " + UpperCaseName(step.installed) + ": no backup";
    case SkipReason::kBackupOfAnother:
      break;
  }
  return "skip " + UpperCaseName(step.installed) + ": its backup is another patch's";
}

}  // namespace

void StartPlan(PlanFiles& files, bool backupDirectoryWillBeMade) {
  files = PlanFiles{};
  files.installedDir = ResolvePath(InstalledDirectoryPath());
  files.backupDir = ResolvePath(BackupDirectoryPath());
  files.backupDirectoryWillBeMade = backupDirectoryWillBeMade;
}

namespace {

PlanStep PlanInstallOf(PlanFiles& files, std::string_view sourceName,
                       std::string_view installedName) {
  // Names from an Inifile must not lead outside their directories: nothing is read or written.
  if (!IsPlainPatchName(installedName)) return Unsafe(installedName, sourceName, installedName);
  if (!IsNameInsideCollection(sourceName)) return Unsafe(sourceName, sourceName, installedName);
  const Looked source = Look(files, CollectionPatchPath(sourceName));
  if (source.lookErrno != 0) return CannotLook(source, sourceName, installedName);
  if (source.result != kDosFound)
    return Skipped(SkipReason::kNotInCollection, sourceName, installedName);
  const Looked installed = Look(files, InstalledPatchPath(installedName));
  if (installed.lookErrno != 0) return LookStop(installed, sourceName, installedName);
  if (installed.result != kDosFound)
    return Skipped(SkipReason::kNotInstalled, sourceName, installedName);

  PlanStep step = Skipped(SkipReason::kAlreadyInstalled, sourceName, installedName);
  step.sourcePath = source.path;
  step.installedPath = installed.path;
  // DOS opened both files here, the installed one for reading and writing as it is about to be
  // replaced: the same rights are asked for, so a read-only installed patch stops the run here,
  // before anything changes. The collection is only ever read.
  step.checkAccess = true;
  Foresee(step, source.path, FileAccess::kReadOnly, UpperCaseName(sourceName));
  // A patch that an earlier step put in place has the bits that step gave it: a restore brings
  // the backup's own, so a read-only backup put back stops a later install of it.
  Foresee(step, installed.bitsOf, FileAccess::kReadWrite, UpperCaseName(installedName));
  const ContentsCompared same = SamePatch(source, installed);
  if (same.same) return step;
  // Bytes that could not be read are no answer: a collection patch out of reach is passed over, an
  // installed patch (or the backup an earlier step puts back in its place) stops the run, as a
  // failed look at either does. A stop already foreseen on these files is said first.
  if (same.err != 0 && step.foreseenError == 0) {
    Looked failed;
    failed.lookErrno = same.err;
    failed.lookPath = same.failedPath;
    if (same.failedPath == source.contents) return CannotLook(failed, sourceName, installedName);
    return LookStop(failed, sourceName, installedName);
  }

  // The backup and the temporaries beside the two names must be names the system takes; a search
  // that meets a path too long says only "path not found".
  const std::string backupPath = JoinPosixPath(files.backupDir, NameOf(installed.path));
  for (const std::string& path :
       {backupPath, TemporaryPathFor(installed.path), TemporaryPathFor(backupPath)}) {
    if (PathTooLong(path)) return Refused(Refusal::kPathTooLong, installedName, path);
  }
  const bool backupDirMissing = BackupDirectoryMissing(files);
  Looked backup = Look(files, BackupPatchPath(installedName), backupDirMissing);
  if (backup.lookErrno != 0) return LookStop(backup, sourceName, installedName);
  if (backup.result != kDosFound && backup.result != kDosNoMoreFiles) {
    return NoBackupPlace(files, installedName, backup.result);
  }
  if (std::optional<PlanStep> twins =
          TwinsOf(files, NameOf(installed.path), installedName, false)) {
    return *twins;
  }
  // Names are matched in any case, so anything that is no backup file under the backup's name in
  // another spelling (a directory, a FIFO, a link) holds it as much as one spelled alike: a backup
  // made beside it would be a second one that the put-back might not reach.
  if (!backupDirMissing) {
    const Spellings spelled = SpellingsOf(files, files.backupDir, NameOf(installed.path), true);
    if (!spelled.other.empty()) {
      return Refused(Refusal::kBackupNameInUse, installedName, spelled.other);
    }
  }
  if (backup.result == kDosFound && OnDisk(files, backup.path) &&
      BackupOfAnother(backup.entry.name, installed.path)) {
    backup.result = kDosNoMoreFiles;
  }
  // The search follows links: a link to a file is found as that file.
  if (backup.result == kDosFound && OnDisk(files, backup.path) &&
      !IsBackupFile(KnownFacts(backup.path))) {
    return Refused(Refusal::kBackupNameInUse, installedName, backup.path);
  }
  if (backup.result == kDosNoMoreFiles && files.changed.find(backupPath) == files.changed.end()) {
    // Something that is no file stands under the backup's name (a directory, a FIFO, a dangling
    // link: the search passes those over): no backup can be made, so the patch stays as it is. A
    // file there that the search did not see counts as the backup.
    const FileFacts there = KnownFacts(backupPath);
    if (there.exists && !IsBackupFile(there)) {
      return Refused(Refusal::kBackupNameInUse, installedName, backupPath);
    }
    if (there.exists) backup.result = kDosFound;
  }
  const bool backupFirst = backup.result == kDosNoMoreFiles;
  step.what = InstallStep{backupFirst};
  Foresee(step, files.installedDir, FileAccess::kReadWrite, files.installedDir);
  if (backupFirst && !backupDirMissing) {
    Foresee(step, files.backupDir, FileAccess::kReadWrite, files.backupDir);
  }
  // The new patch keeps the bits of the one it replaces, and a backup made by a link the same.
  if (backupFirst) {
    Record(files, backupPath, true, installed.entry, installed.contents, installed.bitsOf);
  }
  Record(files, installed.path, true, source.entry, source.contents, installed.bitsOf);
  return step;
}

}  // namespace

PlanStep PlanInstall(PlanFiles& files, std::string_view sourceName,
                     std::string_view installedName) {
  if (files.beforePatch != nullptr) files.beforePatch(installedName);
  PlanStep step = PlanInstallOf(files, sourceName, installedName);
  // A backup made without the lock could meet the one that another run, holding it, makes of the
  // same patch: a run that began without its backup directory leaves the one made meanwhile to
  // the runs after it.
  if (files.backupUnlocked && KindOf(step) == StepKind::kInstall) {
    step = RefusalOf(step, Refusal::kNoBackupDirectory, files.backupDir);
    std::get<RefusalStep>(step.what).searchResult = kDosPathNotFound;
  }
  // Every step of an install names the collection patch it is about, its refusals too: a script
  // reading the plan sees which patch was kept out.
  step.source = sourceName;
  return step;
}

namespace {
PlanStep PlanRestoreOf(PlanFiles& files, std::string_view name) {
  if (files.beforePatch != nullptr) files.beforePatch(name);
  if (!IsPlainPatchName(name)) return Unsafe(name, "", name);
  // A real run only moves the backup, by its name: what the listing said of it serves (a dry run's
  // later steps read the size and stamp of what it would put back).
  const Looked backup =
      Look(files, BackupPatchPath(name), BackupDirectoryMissing(files), files.stepsAreCarriedOut);
  if (backup.lookErrno != 0) return LookStop(backup, "", name);
  if (backup.result != kDosFound) return Skipped(SkipReason::kNoBackup, "", name);
  if (std::optional<PlanStep> twins = TwinsOf(files, backup.entry.name, name, true)) return *twins;
  // What holds the backup's name in another spelling stays with it: the install would not make a
  // backup beside it, nor does the put-back take the one beside it.
  if (OnDisk(files, backup.path)) {
    const Spellings spelled = SpellingsOf(files, files.backupDir, backup.entry.name, true);
    if (!spelled.other.empty()) {
      return Refused(Refusal::kBackupNameInUse, name, spelled.other, true);
    }
  }
  // The name it goes to, as the directory's listing has it: a real run looks at what stands there
  // just before it changes it, and judges that (the read-only check, the history's "is this the
  // original", what a link under the name is), so the plan's look would be a second one.
  const Looked installed = Look(files, InstalledPatchPath(name), false, files.stepsAreCarriedOut);
  if (installed.lookErrno != 0) return LookStop(installed, "", name);
  // Only a backup found in another spelling than the name's can be another patch's.
  const std::string installedPath =
      installed.result == kDosFound ? installed.path : ResolvePath(InstalledPatchPath(name));
  if (backup.entry.name != std::string(name) + ".pat" && OnDisk(files, backup.path) &&
      BackupOfAnother(backup.entry.name, installedPath)) {
    return Skipped(SkipReason::kBackupOfAnother, "", name);
  }
  if (OnDisk(files, backup.path) && !IsBackupFile(KnownKind(backup.path))) {
    return Refused(Refusal::kBackupNameInUse, name, backup.path, true);
  }
  PlanStep step;
  step.what = RestoreStep{backup.path};
  step.installed = name;
  // A file keeps its own spelling of its name when nothing of that name stands at the target.
  const std::string target = installed.result == kDosFound
                                 ? installed.path
                                 : JoinPosixPath(files.installedDir, backup.entry.name);
  step.installedPath = target;
  // Replacing a read-only file stops the run, as creating it over the old one would; the backup
  // leaves its directory and the installed name is made or replaced in its own. A real run asks
  // that of the installed patch when it looks at it just before the rename.
  if (installed.result == kDosFound) {
    if (!files.stepsAreCarriedOut)
      Foresee(step, installed.bitsOf, FileAccess::kReadWrite, UpperCaseName(name));
  } else if (DirectoryStandsAt(files, ResolvePath(InstalledPatchPath(name)))) {
    // The search passes directories over, but the backup cannot be renamed onto one.
    step.foreseenError = DosErrorFromErrno(EISDIR);
    step.foreseenName = UpperCaseName(name);
    step.foreseenWhy = "is a directory";
  }
  Foresee(step, files.installedDir, FileAccess::kReadWrite, files.installedDir);
  // A backup directory that start-up makes has every right, and the install that put the backup
  // there made it.
  if (!BackupDirectoryMissing(files)) {
    Foresee(step, files.backupDir, FileAccess::kReadWrite, files.backupDir);
  }
  Record(files, backup.path, false, backup.entry);
  // A rename: the file keeps its bits.
  Record(files, target, true, backup.entry, backup.contents, backup.bitsOf);
  return step;
}
}  // namespace

PlanStep PlanRestore(PlanFiles& files, std::string_view name) {
  PlanStep step = PlanRestoreOf(files, name);
  // Without the lock a backup made meanwhile by another run is that run's to put back.
  if (files.backupUnlocked && KindOf(step) == StepKind::kRestore)
    return Skipped(SkipReason::kNoBackup, "", name);
  return step;
}

// A choice of 0 or below acts on no line, but the whole file is read (unless the sink stops).
bool PlanInifile(PlanFiles& files, char key, int16_t choice, StepSink sink) {
  const std::string path = InifilePath(key);
  SearchRec rec;
  if (IsInifileKey(key)) SearchFirst(path, kAttrArchive, rec);
  if (!IsInifileKey(key) || DosResult() != kDosFound) {
    PlanStep missing;
    missing.what = NoInifileStep{MissingInifileWhy(key, path)};
    missing.source = std::string(1, key);
    return sink(missing);
  }
  TextFile file;
  OpenText(file, path);
  // Each step knows its line, the path as seen from TIMBREX, for what is told about it.
  const std::string shownPath = "tonedex/" + rec.entry.name + ":";
  bool goOn = true;
  for (int number = 1; goOn && !EndOfText(file); ++number) {
    std::optional<PlanStep> step = PlanLine(files, ReadInifileLine(file, number), choice);
    if (!step) continue;
    step->place = shownPath + std::to_string(number);
    goOn = sink(*step);
  }
  CloseText(file);
  return goOn;
}

// Only the collection directory itself is searched, not its subdirectories.
void PlanInstallAll(PlanFiles& files, StepSink sink) {
  ForEachMatch(CollectionDir() + "\\*.pat", [&](const std::string& match) {
    const std::string name = NameBeforeDot(match);
    return sink(PlanInstall(files, name, name));
  });
}

// A real run moves each backup by its name: the walk asks of it only what the listing says (a
// dry run, whose later steps read the sizes and stamps of what it would put back, looks at each).
void PlanRestoreAll(PlanFiles& files, StepSink sink) {
  ForEachMatch(
      BackupDirectoryPath() + "\\*.pat",
      [&](const std::string& match) { return sink(PlanRestore(files, NameBeforeDot(match))); },
      files.stepsAreCarriedOut);
}

namespace {

// What an undo's planning expects each name to hold once the steps planned before are done:
// nothing, a known version, or a copy of one (a new file with its bytes, stamp and bits).
struct Expected {
  bool exists = false;
  Version version;
  bool copy = false;
};

struct UndoPlanning {
  std::map<std::string, Expected> names;  // by POSIX path
};

bool SameFields(const Version& a, const Version& b) {
  return a.size == b.size && a.seconds == b.seconds && a.nanoseconds == b.nanoseconds &&
         a.mode == b.mode && a.owner == b.owner && a.group == b.group;
}

// Whether `path` holds `version` (the file itself, or where `asCopy`, a copy of it) as the undo
// will find it.
bool Holds(const UndoPlanning& planning, const std::string& path, const Version& version,
           bool asCopy) {
  const auto planned = planning.names.find(path);
  if (planned != planning.names.end()) {
    const Expected& e = planned->second;
    if (!e.exists || !SameFields(e.version, version)) return false;
    return asCopy ||
           (!e.copy && e.version.device == version.device && e.version.inode == version.inode);
  }
  const FileFacts facts = LookAtName(path);
  return asCopy ? IsCopyOf(version, facts) : IsVersion(version, facts);
}

bool Exists(const UndoPlanning& planning, const std::string& path) {
  const auto planned = planning.names.find(path);
  return planned != planning.names.end() ? planned->second.exists : LookAtName(path).exists;
}

PlanStep UndoRefusal(Refusal refusal, const std::string& name, const std::string& path, int run) {
  PlanStep step = Refused(refusal, name, path);
  std::get<RefusalStep>(step.what).ofRestore = true;
  step.source = std::to_string(run);
  return step;
}

// One patch of a run put back as it was before the run, or why it cannot be.
PlanStep PlanUndoPatch(const PlanFiles& files, UndoPlanning& planning, const RunRecord& record,
                       const RecordedPatch& patch) {
  const std::string installed = JoinPosixPath(files.installedDir, patch.name);
  const std::string backup = JoinPosixPath(files.backupDir, patch.name);
  const std::string name = NameBeforeDot(patch.name);
  UndoStep undo;
  undo.run = record.number;
  undo.backupPath = backup;
  undo.put = patch.before;
  if (patch.backup == BackupChange::kMade) {
    // The backup holds what stood there: it goes back, as a restore puts it.
    if (!Holds(planning, backup, patch.before.version, true))
      return UndoRefusal(Refusal::kBackupChanged, name, backup, record.number);
    undo.backup = UndoStep::Backup::kPutBack;
    undo.put.held = Held::kOriginal;
  } else if (patch.backup == BackupChange::kConsumed) {
    // The original went from the backup to the installed name: it is made the backup again, so it
    // must still be there as the run left it.
    if (!patch.done || !Holds(planning, installed, patch.after.version, false))
      return UndoRefusal(Refusal::kOriginalChanged, name, installed, record.number);
    if (Exists(planning, backup))
      return UndoRefusal(Refusal::kBackupNameInUse, name, backup, record.number);
    undo.backup = UndoStep::Backup::kMakeAgain;
  }
  if (undo.backup != UndoStep::Backup::kPutBack) {
    if (undo.put.held == Held::kKept && !IsVersion(undo.put.version, LookAtName(undo.put.kept)))
      return UndoRefusal(Refusal::kKeptVersionGone, name, undo.put.kept, record.number);
    if (undo.put.held == Held::kCollection) {
      const FileFacts source = LookAtName(undo.put.source);
      const Version was = undo.put.sourceVersion;
      if (!source.exists || source.size != was.size || source.modified.tv_sec != was.seconds ||
          source.modified.tv_nsec != was.nanoseconds)
        return UndoRefusal(Refusal::kCollectionPatchChanged, name, undo.put.source, record.number);
    }
  }
  PlanStep step;
  step.installed = name;
  step.installedPath = installed;
  step.source = std::to_string(record.number);
  // What the names hold afterwards, for the steps of older runs.
  if (undo.backup == UndoStep::Backup::kPutBack) {
    planning.names[installed] = {true, patch.before.version, false};
    planning.names[backup] = {};
  } else {
    if (undo.backup == UndoStep::Backup::kMakeAgain)
      planning.names[backup] = {true, patch.after.version, false};
    switch (undo.put.held) {
      case Held::kAbsent:
        planning.names[installed] = {};
        break;
      case Held::kOriginal:
        break;
      case Held::kKept:
        planning.names[installed] = {true, undo.put.version, false};
        break;
      case Held::kCollection:
        planning.names[installed] = {true, undo.put.version, true};
        break;
    }
  }
  step.what = std::move(undo);
  return step;
}

}  // namespace

bool PlanUndo(PlanFiles& files, int run, StepSink sink) {
  // The history is under the backup directory: a run without its lock has none to undo.
  const std::vector<RunRecord> records = files.backupUnlocked
                                             ? std::vector<RunRecord>{}
                                             : ReadRunRecords(HistoryFolderOf(files.backupDir));
  UndoPlanning planning;
  std::vector<PlanStep> steps, refusals;
  for (auto record = records.rbegin(); record != records.rend() && record->number >= run;
       ++record) {
    for (auto patch = record->patches.rbegin(); patch != record->patches.rend(); ++patch) {
      if (patch->unchanged) continue;
      // A run cut off before this patch was changed left it as it was.
      if (!patch->done) {
        const std::string installed = JoinPosixPath(files.installedDir, patch->name);
        if (patch->before.held == Held::kAbsent
                ? !Exists(planning, installed)
                : Holds(planning, installed, patch->before.version, false))
          continue;
      }
      PlanStep step = PlanUndoPatch(files, planning, *record, *patch);
      (KindOf(step) == StepKind::kRefuse ? refusals : steps).push_back(std::move(step));
    }
  }
  for (const PlanStep& step : refusals.empty() ? steps : refusals) {
    if (!sink(step)) return false;
  }
  return true;
}

ContentsCompared InstallWouldSkip(const SearchEntry& source, const std::string& sourcePath,
                                  const SearchEntry& installed, const std::string& installedPath) {
  if (source.size / 128 != installed.size / 128 || source.time != installed.time) return {};
  const bool heldStamp = source.time == kEarliestDosTime || source.time == kLatestDosTime;
  if (!heldStamp) return {true, 0, ""};
  if (source.size != installed.size) return {};
  return CompareContents(sourcePath, installedPath);
}

namespace {

template <typename Planner>
bool ChangesNothing(Planner plan) {
  PlanFiles files;
  StartPlan(files, true);
  bool nothing = true;
  plan(files, [&](const PlanStep& step) {
    nothing = KindOf(step) == StepKind::kSkip && step.foreseenError == 0;
    return nothing;
  });
  return nothing;
}

}  // namespace

bool PlanChangesNothing(void (*planner)(PlanFiles&, StepSink)) {
  return ChangesNothing(planner);
}

bool InifileChangesNothing(char key, int16_t choice) {
  return ChangesNothing(
      [&](PlanFiles& files, StepSink sink) { PlanInifile(files, key, choice, sink); });
}

std::vector<std::string> TwinFiles(const std::string& posixDir, const std::string& fileName,
                                   bool backups) {
  return Twins(SpellingsOf(PlanFiles{}, posixDir, fileName, backups), backups);
}

std::vector<std::string> BackupFilesInAnyCase(const std::string& posixDir,
                                              const std::string& fileName) {
  return SpellingsOf(PlanFiles{}, posixDir, fileName, true).files;
}

bool IsBackupFile(const FileFacts& facts) {
  return facts.exists && facts.regular && !facts.symbolicLink;
}

PlanStep RefusalOf(const PlanStep& step, Refusal refusal, std::string refusedPath) {
  PlanStep refused = step;
  RefusalStep& what = refused.what.emplace<RefusalStep>();
  what.refusal = refusal;
  what.refusedPath = std::move(refusedPath);
  what.ofRestore = KindOf(step) == StepKind::kRestore;
  return refused;
}

bool IsProblem(const PlanStep& step) {
  return KindOf(step) == StepKind::kRefuse;
}

namespace {

// "undo run 5: back up HONKY again, then put back its kept version".
std::string UndoText(const PlanStep& step) {
  const UndoStep& undo = std::get<UndoStep>(step.what);
  const std::string name = UpperCaseName(step.installed);
  std::string text = "undo run " + std::to_string(undo.run) + ": ";
  if (undo.backup == UndoStep::Backup::kPutBack) return text + "restore " + name + " from backup";
  std::vector<std::string> parts;
  if (undo.backup == UndoStep::Backup::kMakeAgain) parts.push_back("back up " + name + " again");
  switch (undo.put.held) {
    case Held::kAbsent:
      parts.push_back("remove " + name);
      break;
    case Held::kOriginal:
      break;
    case Held::kKept:
      parts.push_back("put back " + name + " as it was (kept version)");
      break;
    case Held::kCollection:
      parts.push_back("put back " + name + " as collection patch " +
                      UpperCaseName(NameBeforeDot(NameOf(undo.put.source))));
      break;
  }
  for (size_t i = 0; i < parts.size(); ++i) text += (i > 0 ? ", then " : "") + parts[i];
  return text;
}

}  // namespace

std::string DescribeStep(const PlanStep& step) {
  if (step.foreseenError != 0 && step.lookErrno != 0) {
    return "stop: cannot look at " + step.lookPath + ": " + std::strerror(step.lookErrno) +
           " (error " + std::to_string(step.foreseenError) + ")";
  }
  if (step.foreseenError != 0) {
    return "stop: " + step.foreseenName + " " + step.foreseenWhy + " (error " +
           std::to_string(step.foreseenError) + ")";
  }
  switch (KindOf(step)) {
    case StepKind::kInstall:
      return "install " + UpperCaseName(step.source) + " as " + UpperCaseName(step.installed) +
             (std::get<InstallStep>(step.what).backupFirst ? " (backup made first)"
                                                           : " (backup exists)");
    case StepKind::kRestore:
      return "restore " + UpperCaseName(step.installed) + " from backup";
    case StepKind::kSkip:
      return SkipText(step);
    case StepKind::kRefuse:
      return RefusalText(step);
    case StepKind::kUndo:
      return UndoText(step);
    case StepKind::kNoInifile:
      break;
  }
  return "Inifile " + step.source + "pats.ini not found";
}

std::string MissingInifileReason(const PlanStep& step) {
  return "Inifile " + step.source +
         "pats.ini not found: " + std::get<NoInifileStep>(step.what).missingWhy;
}

std::string MissingInifileReason(char key) {
  PlanStep missing;
  missing.what = NoInifileStep{MissingInifileWhy(key, InifilePath(key))};
  missing.source = std::string(1, key);
  return MissingInifileReason(missing);
}

std::string RefusalText(const PlanStep& step) {
  const RefusalStep& refused = std::get<RefusalStep>(step.what);
  const std::string what = WordsOf(refused.refusal).what(step, refused);
  if (refused.refusal == Refusal::kUnsafeName) return what;
  return "keep " + RefusedName(step) + ": " + what;
}

std::string RefusalStatus(const PlanStep& step) {
  const RefusalStep& refused = std::get<RefusalStep>(step.what);
  const std::string status = WordsOf(refused.refusal).status(step, refused);
  if (refused.refusal == Refusal::kUnsafeName) return status;
  return "Kept " + RefusedName(step) + ": " + status;
}

std::string RefusalReason(const PlanStep& step) {
  const RefusalStep& refused = std::get<RefusalStep>(step.what);
  const std::string why = WordsOf(refused.refusal).why(step, refused);
  if (refused.refusal == Refusal::kUnsafeName) return why;
  return RefusedName(step) + (refused.ofRestore ? " not restored: " : " kept: ") + why;
}
