#include "app/command_line.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/fixed_entries.h"
#include "core/inifile.h"
#include "core/names.h"
#include "core/operations.h"
#include "platform/process.h"

namespace {

// The column where the descriptions of the forms start in --help.
constexpr size_t kHelpFormWidth = 20;

std::string HelpLine(std::string_view form, std::string_view text) {
  std::string line = "  ";
  line += form;
  if (line.size() < 2 + kHelpFormWidth) line.append(2 + kHelpFormWidth - line.size(), ' ');
  line += text;
  line += '\n';
  return line;
}

std::vector<const FixedEntry*> EntriesInHelpOrder() {
  std::vector<const FixedEntry*> entries;
  for (const FixedEntry& entry : FixedEntries()) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(),
            [](const FixedEntry* a, const FixedEntry* b) { return a->helpPlace < b->helpPlace; });
  return entries;
}

int PrintUsage() {
  const std::vector<const FixedEntry*> entries = EntriesInHelpOrder();
  std::string text = "Usage: tlmenu [MENU CHOICE";
  for (const FixedEntry* entry : entries) (text += " | ") += entry->key;
  text +=
      "]\n"
      "Installs patches of the collection named by TIMBREX over the sound card's patches in\n"
      "WAVEHOME\\midi, backing each one up once in WAVEHOME\\midi\\backup.\n"
      "\n";
  text += HelpLine("tlmenu", "the interactive menu (keyboard and mouse)");
  text += HelpLine("tlmenu MENU CHOICE",
                   "one choice of one menu, by their keys (0-9, A-O); choice 0 restores");
  for (const FixedEntry* entry : entries) {
    text += HelpLine(std::string("tlmenu ") + entry->key, entry->helpText);
  }
  text += HelpLine("tlmenu --help", "this text;  tlmenu --version  the version");
  text +=
      "\n"
      "Exit status: 0 done, 1 TIMBREX not set or no collection directory, 64 usage, 65 patches\n"
      "passed over, 130/143 ended by SIGINT/SIGTERM, otherwise the number of a run-time error.\n";
  std::fputs(text.c_str(), stdout);
  return 0;
}

int PrintVersion() {
  std::printf("tlmenu %s\n", TLMENU_VERSION);
  return 0;
}

struct Option {
  std::string_view name;
  int (*answer)();
};

constexpr Option kOptions[] = {
    {"--help", PrintUsage},
    {"-h", PrintUsage},
    {"/?", PrintUsage},
    {"--version", PrintVersion},
};

char FirstCharOfArg(int index) {
  const std::string arg = ArgString(index);
  return UpperCaseChar(arg.empty() ? '\0' : arg[0]);
}

void RunFixedEntryForm() {
  if (const FixedEntry* entry = FindFixedEntry(FirstCharOfArg(1))) entry->run();
}

// The key is not tested against the menus: ApplyInifile reports a missing Inifile itself.
void RunMenuChoiceForm() {
  const int choice = MenuKeyNumber(FirstCharOfArg(2));
  if (choice > 0) ApplyInifile(FirstCharOfArg(1), static_cast<int16_t>(choice));
}

struct Form {
  int arguments;
  void (*run)();
};

constexpr Form kForms[] = {
    {1, RunFixedEntryForm},
    {2, RunMenuChoiceForm},
};

}  // namespace

std::optional<int> AnswerOption(int argc, const char* const* argv) {
  if (argc < 2) return std::nullopt;
  for (const Option& option : kOptions) {
    if (option.name == argv[1]) return option.answer();
  }
  return std::nullopt;
}

void RunCommandLineForm() {
  for (const Form& form : kForms) {
    if (form.arguments == ArgCount()) form.run();
  }
}
