#include "app/command_line.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/check_form.h"
#include "app/dry_run.h"
#include "app/history_form.h"
#include "app/read_only.h"
#include "app/status_form.h"
#include "core/exit_status.h"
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
  // A form too long for its column stands on a line of its own.
  if (line.size() >= 2 + kHelpFormWidth) line += "\n" + std::string(2 + kHelpFormWidth, ' ');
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

std::string UsageSynopsis() {
  std::string text = "Usage: tlmenu [MENU CHOICE";
  for (const FixedEntry* entry : EntriesInHelpOrder()) (text += " | ") += entry->key;
  text +=
      "]\n"
      "       tlmenu --status [MENU] [--json] | --check [--json]\n"
      "       tlmenu --dry-run FORM [--json] [-v]\n"
      "       tlmenu --history [--json] | --undo [N]\n";
  return text;
}

std::string UsageText() {
  const std::vector<const FixedEntry*> entries = EntriesInHelpOrder();
  std::string text = UsageSynopsis();
  text +=
      "Installs patches of the collection named by TIMBREX over the sound card's patches in\n"
      "WAVEHOME\\midi, backing each one up once in WAVEHOME\\midi\\backup.\n"
      "\n";
  text += HelpLine("tlmenu", "the interactive menu (keyboard and mouse)");
  text += HelpLine("tlmenu MENU CHOICE",
                   "one choice of one menu, by their keys (0-9, A-O); choice 0 restores");
  for (const FixedEntry* entry : entries) {
    text += HelpLine(std::string("tlmenu ") + entry->key, entry->helpText);
  }
  text += HelpLine("tlmenu --undo [N]",
                   "put the patches back as they were before run N (the last run)");
  text += HelpLine("tlmenu --help", "this text;  tlmenu --version  the version");
  text += "\nThese only look, and change nothing:\n";
  text += HelpLine("tlmenu --status [MENU] [--json]",
                   "which choice of each menu is in effect, what each patch is now");
  text += HelpLine("", "  0 Pianos: 1 Bright pianos");
  text += HelpLine("", "  ACPIANO    collection BRIGHT, backed up");
  text += HelpLine("tlmenu -n FORM [-v]",
                   "(--dry-run) what FORM would do, one line per patch, then a summary");
  text += HelpLine("", "  install BRIGHT as ACPIANO (backup made first)");
  text += HelpLine("", "  1 to install, 0 to restore, 0 passed over, 2 already in place");
  text += HelpLine("", "-v (--verbose) also lists what S passes over as not installed");
  text += HelpLine("", "-n --undo [N] shows what the undo would put back");
  text += HelpLine("tlmenu --check", "the mistakes of every Inifile, then a summary");
  text += HelpLine("", "  tonedex/0pats.ini:5: error: unsafe installed patch name ..\\X");
  text += HelpLine("tlmenu --history", "the recent runs, newest first, which --undo can undo");
  text += HelpLine("", "  3  2026-12-20 21:40:11  S: 2 patches, 12 KiB kept");
  text += HelpLine("... --json", "after any of these: one JSON document in place of the lines");
  text +=
      "\n"
      "Exit status: 0 done (a command line that names no form does nothing, and says so),\n"
      "1 TIMBREX not set or no collection directory, 64 usage or --status of a menu not there,\n"
      "65 patches passed over, Inifile errors, or --status unable to judge a choice,\n"
      "130/143 ended by SIGINT/SIGTERM, otherwise the number of a run-time error (2-5,\n"
      "100-106, 150-162, 200-216), also for output that could not be written (101 for a\n"
      "full disk).\n";
  return text;
}

using Arguments = std::vector<std::string>;

// An option's answer that is no answer: the form it names is run by the program's start-up.
constexpr int kRunTheForm = -1;

bool UndoArgumentsRight(const Arguments& form) {
  if (form.size() == 1) return true;
  const std::string& run = form[1];
  return form.size() == 2 && !run.empty() && run.size() <= 9 && run[0] != '0' &&
         std::all_of(run.begin(), run.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct CommandLineState {
  // Set by an option's parse when its arguments are a usage error; empty text: the general one.
  std::optional<std::string> usageFault;
};
CommandLineState state;

// A usage error found by an option's parse; the usage is printed after `fault`.
int UsageError(std::string fault = "") {
  state.usageFault = std::move(fault);
  return kExitUsage;
}

int PrintUsage(const Arguments& rest) {
  if (!rest.empty()) return UsageError();
  WriteStandardOutput(UsageText());
  return kExitNormal;
}

int PrintVersion(const Arguments& rest) {
  if (!rest.empty()) return UsageError();
  WriteStandardOutput(std::string("tlmenu ") + TLMENU_VERSION + "\n");
  return kExitNormal;
}

// --status [MENU] [--json]: MENU is one menu key, in either case.
int AnswerStatus(const Arguments& rest) {
  char menu = 0;
  bool json = false;
  for (const std::string& arg : rest) {
    if (arg == "--json" && !json) {
      json = true;
    } else if (menu == 0 && arg.size() == 1 && MenuKeyNumber(UpperCaseChar(arg[0])) > 0) {
      menu = UpperCaseChar(arg[0]);
    } else if (menu == 0 && arg.front() != '-') {
      // P and Q are keys of the command line, but no menu's: their state is in every report.
      return UsageError(arg + " is not a menu key: keys are 0-9 and A-O");
    } else {
      return UsageError();
    }
  }
  return StatusForm(menu, json);
}

// FORM is the arguments of a run, counted as the run counts them once the dry run's own options
// are taken out (wherever they stand: -n S -v and -n -v S alike), so that a form that runs nothing
// is foreseen as such. Any other argument that begins with "-" is a usage error, each option once.
int AnswerDryRun(const Arguments& rest) {
  DryRunOptions options;
  Arguments form;
  for (const std::string& arg : rest) {
    if (arg == "--json" && !options.json) {
      options.json = true;
    } else if ((arg == "-v" || arg == "--verbose") && !options.verbose) {
      options.verbose = true;
    } else if (arg.front() == '-' && !(arg == "--undo" && form.empty())) {
      return UsageError();
    } else {
      form.push_back(arg);
    }
  }
  if (form.empty()) return UsageError();
  if (form[0] == "--undo" && !UndoArgumentsRight(form)) return UsageError();
  return DryRunForm(form, options);
}

int AnswerHistory(const Arguments& rest) {
  if (rest.size() == 1 && rest[0] == "--json") return HistoryForm(true);
  if (!rest.empty()) return UsageError();
  return HistoryForm(false);
}

int AnswerCheck(const Arguments& rest) {
  if (rest.size() == 1 && rest[0] == "--json") return CheckForm(true);
  if (!rest.empty()) return UsageError();
  return CheckForm(false);
}

// --undo [N]: N a run's number, from 1. The undo is a run like the forms of the menus, made by the
// program's start-up; a dry run of it is -n --undo [N].
int AnswerUndo(const Arguments& rest) {
  Arguments form{"--undo"};
  form.insert(form.end(), rest.begin(), rest.end());
  return UndoArgumentsRight(form) ? kRunTheForm : UsageError();
}

// --json and -v go after the option they change; on their own they are a usage error, as an
// unknown option is.
int AnswerOptionAlone(const Arguments& rest) {
  return UsageError();
}

struct Option {
  std::string_view name;
  // What the shell completion offers it as; empty for the other spellings of an option.
  std::string_view offered;
  int (*answer)(const Arguments& rest);
};

// In the order the completion offers them.
constexpr Option kOptions[] = {
    {"--status", "which choice of each menu is in effect", AnswerStatus},
    {"--dry-run", "what a form would do, changing nothing", AnswerDryRun},
    {"-n", "", AnswerDryRun},
    {"--check", "check the Inifiles of the collection", AnswerCheck},
    {"--history", "the recent runs, which --undo can undo", AnswerHistory},
    {"--undo", "put back the patches as they were before a run", AnswerUndo},
    // Not offered first: the completion offers them after the options they change.
    {"--json", "", AnswerOptionAlone},
    {"--verbose", "", AnswerOptionAlone},
    {"-v", "", AnswerOptionAlone},
    {"--help", "the usage", PrintUsage},
    {"-h", "", PrintUsage},
    {"/?", "", PrintUsage},
    {"--version", "the version", PrintVersion},
};

char FirstCharOfArg(int index) {
  const std::string arg = ArgString(index);
  return UpperCaseChar(arg.empty() ? '\0' : arg[0]);
}

void RunFixedEntryForm() {
  if (const FixedEntry* entry = FindFixedEntry(FirstCharOfArg(1))) RunFixedEntry(*entry);
}

// The key is not tested against the menus: ApplyInifile reports a missing Inifile itself. Whether
// the choice changed anything is the plan's to say, not the title's count of labels: a data line
// may have the field of a choice the title does not offer.
void RunMenuChoiceForm() {
  const char menu = FirstCharOfArg(1);
  const int choice = MenuKeyNumber(FirstCharOfArg(2));
  if (choice > 0 && ApplyInifile(menu, static_cast<int16_t>(choice)) == 0) {
    WriteErrorLine("tlmenu: " + ChoiceChangesNothing(menu, choice));
  }
}

struct Form {
  int arguments;
  void (*run)();
};

constexpr Form kForms[] = {
    {1, RunFixedEntryForm},
    {2, RunMenuChoiceForm},
};

// What was wrong, told before the usage.
std::string UsageFault(const Arguments& args, bool known) {
  if (!known) return "unknown option " + args[0];
  if (args[0] == "--json") return "--json goes after --status, -n or --check";
  if (args[0] == "-v" || args[0] == "--verbose") return args[0] + " goes after -n";
  if (args.size() == 1) return args[0] + " needs a form, as in " + args[0] + " S";
  std::string rest;
  for (size_t i = 1; i < args.size(); ++i) rest += " " + args[i];
  return args[0] + " cannot take" + rest;
}

}  // namespace

// The arguments as the program splits them at blanks, so that "--status 0" in one argument is
// --status 0. A first argument that begins with "-" and is none of the options is a usage error:
// the forms that run an operation never begin with one.
std::optional<int> AnswerOption(int argc, const char* const* argv) {
  SetProgramArguments(argc, argv);
  if (ArgCount() == 0) return std::nullopt;
  ForgetStandardOutputError();
  Arguments args;
  for (int i = 1; i <= ArgCount(); ++i) args.push_back(ArgString(i));
  const Arguments rest(args.begin() + 1, args.end());
  int code = kExitUsage;
  state = {};
  bool known = false;
  for (const Option& option : kOptions) {
    if (option.name == args[0]) {
      known = true;
      code = option.answer(rest);
    }
  }
  if (!known && args[0].front() != '-') {
    // An option of ours after a form that runs (tlmenu 0 1 -v) would make it three arguments,
    // which do nothing and end with 0, as a batch file's stray word does; but this one was meant,
    // for a form it does not belong to, so it is the usage error it is on its own, and nothing
    // runs. Other words after a form keep the old program's "nothing done".
    for (const std::string& arg : rest) {
      if (arg != "-v" && arg != "--verbose" && arg != "--json") continue;
      std::fputs(("tlmenu: " + UsageFault({arg}, true) + "\n" + UsageSynopsis() +
                  "tlmenu --help tells more.\n")
                     .c_str(),
                 stderr);
      return WithOutputError(kExitUsage);
    }
    return std::nullopt;
  }
  if (code == kRunTheForm && !state.usageFault) return std::nullopt;
  // A form that names what is not there (--status of a missing menu) is 64 too, with its own line
  // and without the usage: its command line was right.
  if (!known || state.usageFault) {
    const std::string told = state.usageFault && !state.usageFault->empty()
                                 ? *state.usageFault
                                 : UsageFault(args, known);
    const std::string fault = "tlmenu: " + told + "\n";
    std::fputs((fault + UsageSynopsis() + "tlmenu --help tells more.\n").c_str(), stderr);
  }
  return WithOutputError(code);
}

std::vector<OfferedOption> OfferedOptions() {
  std::vector<OfferedOption> offered;
  for (const Option& option : kOptions) {
    if (!option.offered.empty()) offered.push_back({option.name, option.offered});
  }
  return offered;
}

bool FormReadsCollection() {
  return FormReadsCollection(ArgCount(), FirstCharOfArg(1));
}

// The old program ended such a command line with 0, having made the backup directory, and a batch
// file may rely on that; but a typo is no success, so the user is told.
void RunCommandLineForm() {
  Arguments args;
  for (int i = 1; i <= ArgCount(); ++i) args.push_back(ArgString(i));
  if (const std::string nothing = FormRunsNothing(args); !nothing.empty()) {
    WriteErrorLine("tlmenu: " + nothing);
    return;
  }
  if (const std::optional<int> run = UndoRunOf(args)) {
    UndoRuns(*run);
    return;
  }
  for (const Form& form : kForms) {
    if (form.arguments == ArgCount()) form.run();
  }
}
