// --status [MENU] [--json]: the state of the installed patches, as lines (here) or as one JSON
// document (json_documents.cpp, beside the other forms' documents).
#include "app/status_form.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "app/history_form.h"
#include "app/json_documents.h"
#include "app/read_only.h"
#include "core/exit_status.h"
#include "core/fixed_entries.h"
#include "core/inifile.h"
#include "core/patch_directories.h"
#include "core/places.h"
#include "core/status.h"
#include "platform/files/dos_paths.h"
#include "platform/files/safe_files.h"
#include "platform/process.h"
#include "platform/text/cp437.h"

namespace {

// Which directories the answer is about, named as the system names them: a WAVEHOME or TIMBREX
// that is not what the user thought (another shell's, a relative one) shows at once.
JudgedDirectories Judged() {
  return {ResolvePath(InstalledDirectoryPath()), ResolvePath(BackupDirectoryPath()),
          ResolvePath(CollectionDir())};
}

std::string Shown(const std::string& cells) {
  return ScreenTextToUtf8(cells);
}

// The names' column is as wide as the widest name (at least ten, as 8.3 names were), counted in
// what a terminal shows: a UTF-8 name (FLöTE) takes fewer columns than bytes.
constexpr size_t kNameColumns = 10;

size_t NameColumns(const StatusReport& report) {
  size_t columns = kNameColumns;
  for (const PatchState& patch : report.patches) {
    columns = std::max(columns, DisplayColumns(ControlsEscaped(patch.name)));
  }
  return columns;
}

std::string PatchLine(const PatchState& patch, size_t columns) {
  std::string line = ControlsEscaped(patch.name);
  line.append(columns - std::min(columns, DisplayColumns(line)), ' ');
  line += " " + VerdictText(patch);
  if (!patch.twoBackups.empty()) {
    line += ", two backups (" + JoinedNames(patch.twoBackups) + ")";
  } else if (patch.backedUp) {
    line += ", backed up";
  }
  const std::string quick = QuickCheckText(patch);
  if (!quick.empty()) line += " (" + quick + ")";
  return line;
}

std::string ChoiceText(const MenuState& menu, int choice) {
  return std::string(1, MenuKeys[choice - 1]) + " " + Shown(menu.labels[choice - 1]);
}

// The report as plain lines.
std::string StatusText(const StatusReport& report) {
  std::map<std::string, const PatchState*> byName;
  for (const PatchState& patch : report.patches) byName[patch.name] = &patch;
  // Names come from directories and Inifiles: each line has their control bytes escaped, so that
  // a name cannot forge a line (the titles' are shown as the menu shows them, as glyphs).
  std::string text;
  const auto addLine = [&](const std::string& line) { text += ControlsEscaped(line) + "\n"; };
  for (const MenuState& menu : report.menus) {
    std::string line = std::string(1, menu.key) + " " +
                       (menu.name.empty() ? "(no name)" : Shown(menu.name)) + ": ";
    if (!menu.readable) {
      addLine(line + "unknown (" + menu.unknown + ")");
      continue;
    }
    if (menu.labels.empty()) {
      line += "no choices";
    } else if (menu.inEffect.empty()) {
      line += "mixed (";
      for (size_t i = 0; i < menu.patches.size(); ++i) {
        const auto found = byName.find(menu.patches[i]);
        line += (i > 0 ? ", " : "") + menu.patches[i];
        if (found != byName.end()) line += " " + VerdictText(*found->second);
      }
      line += ")";
    } else {
      for (size_t i = 0; i < menu.inEffect.size(); ++i) {
        line += (i > 0 ? ", " : "") + ChoiceText(menu, menu.inEffect[i]);
      }
    }
    addLine(line);
    for (const std::string& note : menu.notes) addLine("    " + note);
  }
  // An empty line between sections, none above the first.
  if (!report.patches.empty() && !text.empty()) text += "\n";
  const size_t columns = NameColumns(report);
  for (const PatchState& patch : report.patches) addLine(PatchLine(patch, columns));
  if (!report.prepared.empty() && !text.empty()) text += "\n";
  for (const PreparedState& prepared : report.prepared) {
    const FixedEntry* entry = FindFixedEntry(prepared.key);
    text += std::string(entry != nullptr ? entry->menuLabel : std::string_view(&prepared.key, 1));
    if (!prepared.found) {
      text += ": no Inifile " + std::string(1, prepared.missingKey) + "pats.ini\n";
    } else if (!prepared.unknown.empty()) {
      text += ControlsEscaped(": unknown (" + prepared.unknown + ")") + "\n";
    } else {
      text += prepared.prepared ? ": prepared\n" : ": not prepared\n";
    }
  }
  return text;
}

std::string DirectoriesText(const JudgedDirectories& directories) {
  return ControlsEscaped("installed patches in " + directories.installed) + "\n" +
         ControlsEscaped("backups in " + directories.backup) + "\n" +
         ControlsEscaped("collection in " + directories.collection) + "\n\n";
}

}  // namespace

// Under --json standard output holds only the document: every message goes to standard error.
int StatusForm(char menuKey, bool json) {
  SetErrorStopsOnStandardError(json);
  return RunReadOnlyForm([&] {
    const std::string midi = ResolvePath(InstalledDirectoryPath());
    // One that could not be looked at stops with its reason and number, as a patch in it would.
    if (!LookAtNameOrStop(midi).directory) {
      std::fprintf(stderr, "tlmenu: no sound card patches: %s is no directory\n", midi.c_str());
      return static_cast<int>(kDosPathNotFound);
    }
    StopOnDirectoryOverlap();
    const StatusReport report = ReadStatus(menuKey);
    // A menu asked for by its key that is not there is no answer: an empty report, with 0, would
    // read as a menu with nothing in effect.
    if (menuKey != 0 && report.menus.empty()) {
      WriteErrorLine(std::string("tlmenu: no menu of key ") + menuKey +
                     " in this collection: the menus end before it");
      return kExitUsage;
    }
    for (const std::string& reason : report.unreachable) WriteErrorLine("tlmenu: " + reason);
    const JudgedDirectories directories = Judged();
    std::string text =
        json ? StatusJson(report, directories) : DirectoriesText(directories) + StatusText(report);
    if (const std::string history = HistoryStatusLine(); !json && !history.empty())
      text += "\n" + history + "\n";
    WriteStandardOutput(text);
    // A choice that could not be judged leaves the answer incomplete.
    return StatusHasUnknown(report) ? kExitProblemsFound : kExitNormal;
  });
}
