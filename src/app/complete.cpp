// The shell completion's questions. The answers come from the program's own reading of the
// Inifiles (menu discovery, the title line, the field splitter), so the completion offers exactly
// the menus and choices that the menu shows, and no second reader in shell can disagree with it.
#include "app/complete.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "app/history_form.h"
#include "core/fixed_entries.h"
#include "core/inifile.h"
#include "core/names.h"
#include "core/places.h"
#include "platform/files/dos_paths.h"
#include "platform/files/safe_files.h"
#include "platform/process.h"
#include "platform/text/cp437.h"

namespace {

// A tab would end the key's column early, so a label's tab is printed as a blank.
void AddLine(std::string& out, std::string_view key, std::string_view label) {
  std::string cells(label);
  for (char& c : cells) {
    if (c == '\t') c = ' ';
  }
  out += key;
  out += '\t';
  out += ScreenTextToUtf8(cells);
  out += '\n';
}

std::string Field(int slot, int16_t n) {
  std::string field;
  ExtractField(MenuTable(slot), n, field);
  return field;
}

// A fixed entry's row without its key: "S - USE ALL TIMBREX" is offered as S, USE ALL TIMBREX.
std::string_view MenuRowText(std::string_view row) {
  constexpr std::string_view kDash = " - ";
  const size_t dash = row.find(kDash);
  return dash == std::string_view::npos ? row : row.substr(dash + kDash.size());
}

void AddMenus(std::string& out) {
  for (int slot = 1; slot <= MenuCount(); ++slot) {
    AddLine(out, MenuKeys.substr(slot - 1, 1), Field(slot, 1));
  }
}

// Choice k is field k + 1 of the title line; a choice past the 25th has no key to type.
void AddChoices(std::string& out, std::string_view key) {
  const int slot = key.empty() ? 0 : MenuKeyNumber(UpperCaseChar(key[0]));
  if (slot < 1 || slot > MenuCount()) return;
  std::string label;
  for (int k = 1; k <= kMaxMenus; ++k) {
    if (!ExtractField(MenuTable(slot), static_cast<int16_t>(k + 1), label)) break;
    AddLine(out, MenuKeys.substr(k - 1, 1), label);
  }
}

// The collection directory as start-up checks it: a name that is no directory is no collection.
bool CollectionIsThere() {
  return !CollectionDir().empty() && LookAtName(ResolvePath(CollectionDir())).directory;
}

std::string Answers(std::string_view question, std::string_view argument) {
  std::string out;
  if (question == "options") {
    for (const OfferedOption& option : OfferedOptions()) AddLine(out, option.name, option.label);
    return out;
  }
  // Every form needs the collection: without it there is nothing to offer.
  SetDirectories(EnvValueWhole("TIMBREX"), EnvValueWhole("WAVEHOME"));
  if (!CollectionIsThere()) return out;
  DiscoverMenus();
  if (question == "forms") {
    AddMenus(out);
    for (const FixedEntry& entry : FixedEntries()) {
      AddLine(out, std::string_view(&entry.key, 1), MenuRowText(entry.menuLabel));
    }
  } else if (question == "menus") {
    AddMenus(out);
  } else if (question == "choices") {
    AddChoices(out, argument);
  } else if (question == "runs") {
    // The runs --undo can undo, as --history lists them.
    for (const RunRecord& record : NewestFirst()) {
      AddLine(out, std::to_string(record.number), RunLabel(record));
    }
  }
  return out;
}

}  // namespace

bool IsCompletionRequest(int argc, const char* const* argv) {
  return argc > 1 && std::strcmp(argv[1], "--complete") == 0;
}

int PrintCompletions(int argc, const char* const* argv) {
  const std::string_view question = argc > 2 ? argv[2] : "";
  const std::string_view argument = argc > 3 ? argv[3] : "";
  // An Inifile that cannot be read would stop the menu with a run-time error; here it stops the
  // answer, silently, since the shell shows whatever we print while the user types.
  SetSilentErrorStops(true);
  std::string out;
  try {
    out = Answers(question, argument);
  } catch (const ProgramExit&) {
    out.clear();
  }
  SetSilentErrorStops(false);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
