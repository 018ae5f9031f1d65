// The patch-set operations that a user picks, each in its progress window.
#include "core/operations.h"

#include <string>

#include "core/exit_status.h"
#include "core/inifile.h"
#include "core/names.h"
#include "core/places.h"
#include "core/transfer.h"
#include "platform/console/console.h"
#include "platform/console/pc_codes.h"
#include "platform/files/dos_files.h"
#include "platform/files/dos_paths.h"
#include "platform/files/dos_search.h"

namespace {

constexpr int kBoxColumn = 10;
constexpr int kBoxTopRow = 10;

constexpr int kInnerWidth = 38;

std::string BoxRow(int index) {
  if (index == 0) {
    return kTopLeft + std::string(6, kHorizontal) + kTitleLeft + " PROCESSING PATCH FILES " +
           kTitleRight + std::string(6, kHorizontal) + kTopRight;
  }
  if (index == 4) return kBottomLeft + std::string(kInnerWidth, kHorizontal) + kBottomRight;
  return kVertical + std::string(kInnerWidth, ' ') + kVertical;
}

// Each operation starts from what the directories hold now: the case-folded indexes of an
// earlier operation may be stale.
void StartOperation() {
  ForgetDirectoryIndexes();
  StartOperationCount();
  ShowProcessingBox();
}

void ShowInifileError(char key) {
  MoveCursor(12, 12);
  SetForeground(kRed);
  SetBackground(kBlue);
  ConsoleWrite("ERROR: Inifile ");
  ConsoleWrite(key);
  ConsoleWrite("pats.ini not found !");
  WaitMilliseconds(2000);
  SetBackground(kBlack);
}

// One data line under one choice. Field 1 names the installed patch; choice 1 puts it back, any
// higher choice k does what field k says ("_" the patch of the same name, "/" put it back, else
// the collection patch of that name). A line without the field does nothing for that choice.
void ApplyLine(const std::string& line, int16_t choice) {
  if (!line.empty() && line[0] == '#') return;
  std::string installed;
  if (!ExtractField(line, 1, installed)) return;
  if (choice > 1) {
    std::string action;
    if (!ExtractField(line, choice, action)) return;
    if (action == "_") action = installed;
    if (action == "/") {
      RestorePatch(installed);
    } else {
      InstallPatch(action, installed);
    }
  } else if (choice == 1) {
    RestorePatch(installed);
  }
}

}  // namespace

void ShowProcessingBox() {
  SetForeground(kWhite);
  SetBackground(kBlue);
  for (int i = 0; i < 5; ++i) {
    MoveCursor(kBoxColumn, kBoxTopRow + i);
    ConsoleWrite(BoxRow(i));
  }
}

// A choice of 0 or below acts on no line, but the window is drawn and the whole file is read.
void ApplyInifile(char key, int16_t choice) {
  StartOperation();
  const std::string path = InifilePath(key);
  SearchRec rec;
  SearchFirst(path, kAttrArchive, rec);
  if (DosResult() != kDosFound) return ShowInifileError(key);
  TransferRun transfers;
  TextFile file;
  OpenText(file, path);
  while (!EndOfText(file)) ApplyLine(ReadLine(file), choice);
  CloseText(file);
  SetBackground(kBlack);
}

// Only the collection directory itself is searched, not its subdirectories. The search keeps its
// own list of names, so the installs it drives do not disturb it.
void InstallAllPatches() {
  StartOperation();
  {
    TransferRun transfers;
    SearchRec rec;
    SearchFirst(CollectionDir() + "\\*.pat", kAttrArchive, rec);
    for (bool found = DosResult() == kDosFound; found; found = DosResult() == kDosFound) {
      const std::string name = NameBeforeDot(rec.entry.name);
      InstallPatch(name, name);
      SearchNext(rec);
    }
  }
  SetBackground(kBlack);
}

// Each restore removes the backup just found; the search still delivers every other one once.
void RestoreAllPatches() {
  StartOperation();
  {
    TransferRun transfers;
    SearchRec rec;
    SearchFirst(BackupDirectoryPath() + "\\*.pat", kAttrArchive, rec);
    for (bool found = DosResult() == kDosFound; found; found = DosResult() == kDosFound) {
      RestorePatch(NameBeforeDot(rec.entry.name));
      SearchNext(rec);
    }
  }
  SetBackground(kBlack);
}

void PrepareForGames() {
  ApplyInifile('P', 1);
}

void PrepareForOrbita() {
  ApplyInifile('P', 1);
  ApplyInifile('Q', 1);
}
