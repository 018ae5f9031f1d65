// The shell completion: the answers of `tlmenu --complete` read from the collection as the menu
// reads it, and the completion script driven in a real bash with bash-completion loaded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/fixture.h"
#include "support/run.h"

namespace {

constexpr const char* kKeys = "0123456789ABCDEFGHIJKLMNO";
// Where configuring found them: it stops when either is missing, so these tests never skip.
constexpr const char* kBashCompletionMain = TLMENU_BASH_COMPLETION;
constexpr const char* kZsh = TLMENU_ZSH;

class CompleteTest : public ::testing::Test {
 protected:
  // The collection of the README's example: one menu of three choices.
  void ReadmeExample() const {
    dirs.Inifile('0',
                 "Piano patches of the collection\n"
                 "#*Pianos*Factory pianos*Bright pianos*Soft pianos\n"
                 "Grand*ACPIANO*BRIGHT*SOFT\n"
                 "Honky-tonk*HONKY*_*/\n"
                 "Electric*EPIANO1*GAMES\\EPBRIGHT");
  }
  ProcessResult Complete(const std::vector<std::string>& question) const {
    std::vector<std::string> args{"--complete"};
    args.insert(args.end(), question.begin(), question.end());
    return RunBinary(args, {{"TIMBREX", dirs.collection}, {"WAVEHOME", dirs.sound}});
  }
  std::string Answer(const std::vector<std::string>& question) const {
    const ProcessResult result = Complete(question);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    return result.out;
  }
  TempDir root;
  PatchDirs dirs{root};
};

TEST_F(CompleteTest, AnswersForTheReadmeExample) {
  ReadmeExample();
  EXPECT_EQ(Answer({"options"}),
            "--status\twhich choice of each menu is in effect\n"
            "--dry-run\twhat a form would do, changing nothing\n"
            "--check\tcheck the Inifiles of the collection\n"
            "--history\tthe recent runs, which --undo can undo\n"
            "--undo\tput back the patches as they were before a run\n"
            "--help\tthe usage\n"
            "--version\tthe version\n");
  EXPECT_EQ(Answer({"forms"}),
            "0\tPianos\n"
            "S\tUSE ALL TIMBREX\n"
            "P\tFOR GAMES\n"
            "Q\tFOR ORBITA 3.xx\n"
            "R\tRESTORE ORIGINALS\n");
  EXPECT_EQ(Answer({"menus"}), "0\tPianos\n");
  EXPECT_EQ(Answer({"choices", "0"}),
            "0\tFactory pianos\n"
            "1\tBright pianos\n"
            "2\tSoft pianos\n");
  // Only the first character of the key counts, as on the command line.
  EXPECT_EQ(Answer({"choices", "0x"}), Answer({"choices", "0"}));
  for (const auto& nothing : std::vector<std::vector<std::string>>{
           {"choices", "1"}, {"choices", "S"}, {"choices"}, {"unknown"}, {}}) {
    EXPECT_EQ(Answer(nothing), "") << (nothing.empty() ? "no question" : nothing[0]);
  }
  // Answering reads and never writes: start-up would have made the backup directory.
  EXPECT_FALSE(FileExists(dirs.backup));
  EXPECT_EQ(ListDir(dirs.midi), std::vector<std::string>{});
  EXPECT_EQ(ListDir(dirs.tonedex), std::vector<std::string>{"0pats.ini"});
}

// The menus and labels offered are those the menu shows: the files found and read by the same
// rules, the labels as their screen cells in UTF-8.
TEST_F(CompleteTest, FollowsTheMenusOwnReadingOfTheInifiles) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // name in tonedex/ -> contents
    std::string forms;                         // the menu lines of "forms"
    std::string key;
    std::string choices;
  };
  const std::string longTitle = "#*Long*" + std::string(300, 'x');
  std::string manyChoices = "#*Many";
  std::string firstTwentyFive;
  for (int i = 1; i <= 27; ++i) {
    manyChoices += "*c" + std::to_string(i);
    if (i <= 25) firstTwentyFive += std::string(1, kKeys[i - 1]) + "\tc" + std::to_string(i) + "\n";
  }
  std::map<std::string, std::string> elevenMenus;
  std::string elevenForms;
  for (char key : std::string_view(kKeys).substr(0, 11)) {
    elevenMenus[std::string(1, key) + "pats.ini"] = std::string("#*M") + key + "*c" + key;
    elevenForms += std::string(1, key) + "\tM" + key + "\n";
  }
  const std::vector<Case> cases = {
      {"names match without regard to case",
       {{"0PATS.INI", "#*Upper*a"}},
       "0\tUpper\n",
       "0",
       "0\ta\n"},
      {"a line feed alone ends a line",
       {{"0pats.ini", "text\n#*Lf*one*two\nx*A*B\n"}},
       "0\tLf\n",
       "0",
       "0\tone\n1\ttwo\n"},
      {"a carriage return alone ends a line",
       {{"0pats.ini", "text\r#*Cr*one\r"}},
       "0\tCr\n",
       "0",
       "0\tone\n"},
      {"the first title line counts",
       {{"0pats.ini", "#*First*a\r\n#*Second*b\r\n"}},
       "0\tFirst\n",
       "0",
       "0\ta\n"},
      {"a blank before # makes a data line",
       {{"0pats.ini", "  #*Data*a\r\n#*Title*b\r\n"}},
       "0\tTitle\n",
       "0",
       "0\tb\n"},
      {"Ctrl-Z ends the text", {{"0pats.ini", "x*A\r\n\x1A#*Hidden*a\r\n"}}, "0\t\n", "0", ""},
      {"a line keeps its first 255 characters",
       {{"0pats.ini", longTitle}},
       "0\tLong\n",
       "0",
       "0\t" + std::string(255 - 7, 'x') + "\n"},
      {"menus are an unbroken run of keys",
       {{"0pats.ini", "#*Zero*a"}, {"1pats.ini", "#*One*b"}, {"3pats.ini", "#*Three*c"}},
       "0\tZero\n1\tOne\n",
       "3",
       ""},
      {"a file without a title keeps its key as an empty menu",
       {{"0pats.ini", "x*A*B\r\n"}, {"1pats.ini", "#*One*b"}},
       "0\t\n1\tOne\n",
       "1",
       "0\tb\n"},
      {"P and Q are not menus",
       {{"Ppats.ini", "#*Games*a"}, {"Qpats.ini", "#*Orbita*a"}},
       "",
       "P",
       ""},
      {"choices past the 25th have no key",
       {{"0pats.ini", manyChoices}},
       "0\tMany\n",
       "0",
       firstTwentyFive},
      {"a key typed in lower case", elevenMenus, elevenForms, "a", "0\tcA\n"},
      {"a file in UTF-8 is read as the cells it shows, one without a cell as ?",
       {{"0pats.ini", "#*Caf\xc3\xa9*\xe2\x82\xac 5*\xe2\x95\x90"}},
       "0\tCaf\u00e9\n",
       "0",
       "0\t? 5\n1\t\u2550\n"},
      {"labels in UTF-8, a tab as a blank",
       {{"0pats.ini",
         "#*Caf\x82\t\xAE"
         "1\xAF*Cr\x8Ame\x07 br\x96l\x82"
         "e*\xDB\xDB"}},
       "0\tCaf\u00e9 \u00ab1\u00bb\n",
       "0",
       "0\tCr\u00e8me br\u00fbl\u00e9e\n1\t\u2588\u2588\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir caseRoot;
    PatchDirs here(caseRoot);
    for (const auto& [name, contents] : c.files) WriteFile(here.tonedex + "/" + name, contents);
    const std::map<std::string, std::string> env{{"TIMBREX", here.collection},
                                                 {"WAVEHOME", here.sound}};
    const ProcessResult forms = RunBinary({"--complete", "forms"}, env);
    EXPECT_EQ(forms.exitCode, 0);
    EXPECT_EQ(forms.out.substr(0, forms.out.find("S\t")), c.forms);
    EXPECT_EQ(RunBinary({"--complete", "choices", c.key}, env).out, c.choices);
  }
}

// Whatever stands in the way, the answer is empty with exit 0 and nothing on standard error:
// the shell shows anything printed while the user types.
TEST_F(CompleteTest, NothingToOfferIsAnEmptyAnswer) {
  ReadmeExample();
  for (const std::string& timbrex :
       std::vector<std::string>{"", root / "nowhere", dirs.tonedex + "/0pats.ini"}) {
    SCOPED_TRACE("TIMBREX='" + timbrex + "'");
    const ProcessResult result =
        RunBinary({"--complete", "forms"}, {{"TIMBREX", timbrex}, {"WAVEHOME", dirs.sound}});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
  }
  // An Inifile that is found but cannot be read stops the menu with a run-time error; the answer
  // is then empty, not the menus read before it. (Reading the process's own memory at offset 0
  // fails for root too.)
  ASSERT_EQ(symlink("/proc/self/mem", (dirs.tonedex + "/1pats.ini").c_str()), 0);
  const ProcessResult run =
      RunBinary({"0", "1", "2"}, {{"TIMBREX", dirs.collection}, {"WAVEHOME", dirs.sound}});
  ASSERT_NE(run.exitCode, 0) << "the unreadable Inifile reads after all: " << run.out;
  for (const auto& question :
       std::vector<std::vector<std::string>>{{"forms"}, {"menus"}, {"choices", "0"}}) {
    SCOPED_TRACE(question[0]);
    const ProcessResult result = Complete(question);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
  }
}

// One completion: the words on the line (the last one is being completed) and what is offered,
// one per line, as bash shows it.
struct CompletionCase {
  std::vector<std::string> words;
  std::string reply;
};

std::vector<CompletionCase> CompletionCases() {
  const std::string forms =
      "0 - Pianos\nS - USE ALL TIMBREX\nP - FOR GAMES\nQ - FOR ORBITA 3.xx\n"
      "R - RESTORE ORIGINALS\n";
  const std::string choices = "0 - Factory pianos\n1 - Bright pianos\n2 - Soft pianos\n";
  const std::string runs =
      "2 - 2026-12-20 21:53:20  0 1: 1 patch, 0 bytes kept, cut off\n"
      "1 - 2026-12-20 20:53:20  S: 1 patch, 0 bytes kept\n";
  return {
      // nothing before: the forms, or the options
      {{"tlmenu", ""}, forms},
      {{"tlmenu", "s"}, "S\n"},
      {{"tlmenu", "0"}, "0\n"},
      {{"tlmenu", "--d"}, "--dry-run\n"},
      {{"tlmenu", "--j"}, ""},  // only after --status
      {{"tlmenu", "--"},
       "--status - which choice of each menu is in effect\n"
       "--dry-run - what a form would do, changing nothing\n"
       "--check - check the Inifiles of the collection\n"
       "--history - the recent runs, which --undo can undo\n"
       "--undo - put back the patches as they were before a run\n"
       "--help - the usage\n--version - the version\n"},
      {{TLMENU_BINARY, ""}, forms},  // typed as a path
      // after a menu key: its choices
      {{"tlmenu", "0", ""}, choices},
      {{"tlmenu", "0", "2"}, "2\n"},
      {{"tlmenu", "0", "3"}, ""},
      {{"tlmenu", "1", ""}, ""},
      {{"tlmenu", "S", ""}, ""},
      {{"tlmenu", "0", "1", ""}, ""},
      // after --status: the menu keys, and --json
      {{"tlmenu", "--status", ""}, "0\n"},
      {{"tlmenu", "--status", "-"}, "--json\n"},
      {{"tlmenu", "--status", "--json", ""}, "0\n"},
      {{"tlmenu", "--status", "--json", "-"}, ""},
      {{"tlmenu", "--status", "0", "--j"}, "--json\n"},
      {{"tlmenu", "--status", "0", ""}, ""},
      {{"tlmenu", "--check", ""}, ""},
      // after -n and --dry-run: the forms as at the start
      {{"tlmenu", "-n", ""}, forms},
      {{"tlmenu", "--dry-run", "r"}, "R\n"},
      {{"tlmenu", "-n", "0", ""}, choices},
      {{"tlmenu", "--dry-run", "0", "1"}, "1\n"},
      {{"tlmenu", "-n", "0", "1", ""}, ""},
      // the dry run's options anywhere, each once, and not counted as words of the form
      {{"tlmenu", "-n", "0", "1", "-"}, "--json\n-v\n--verbose\n"},
      {{"tlmenu", "-n", "-v", "0", ""}, choices},
      {{"tlmenu", "-n", "--json", "S", "-v", "--"}, "--verbose\n"},
      {{"tlmenu", "--check", "-"}, "--json\n"},
      {{"tlmenu", "--check", "--json", "-"}, ""},
      {{"tlmenu", "--history", "-"}, "--json\n"},
      {{"tlmenu", "--history", "--json", "-"}, ""},
      // after --undo: the runs --history lists, newest first
      {{"tlmenu", "--undo", ""}, runs},
      {{"tlmenu", "--undo", "1"}, "1\n"},
      {{"tlmenu", "--undo", "3"}, ""},
      {{"tlmenu", "--undo", "1", ""}, ""},
      {{"tlmenu", "--undo", "-"}, ""},
      {{"tlmenu", "-n", "--u"}, "--undo\n"},
      {{"tlmenu", "-n", "--undo", ""}, runs},
      {{"tlmenu", "-n", "-v", "--undo", "2"}, "2\n"},
      {{"tlmenu", "-n", "--undo", "2", ""}, ""},
  };
}

class ShellCompletionTest : public CompleteTest {
 protected:
  void SetUp() override {
    ReadmeExample();
    // Installed as the package installs it.
    MakeDirs(share + "/bash-completion/completions");
    WriteFile(script, ReadFile(TLMENU_SOURCE_DIR "/completion/tlmenu.bash"));
    // Two recorded runs, the newer one cut off (no end line).
    const std::string history = dirs.backup + "/history";
    MakeDirs(history + "/1");
    MakeDirs(history + "/2");
    WriteFile(history + "/1/journal",
              "tlmenu history 1\nrun 1 time=1797800000 form=S\n"
              "patch 1 name=A.pat backup=made before=original beforev=1,2,3,4,5,420,0,0\n"
              "done 1 after=original afterv=1,2,3,4,5,420,0,0\nend time=1797800001\n");
    WriteFile(history + "/2/journal",
              "tlmenu history 1\nrun 2 time=1797803600 form=0%201\n"
              "patch 1 name=A.pat backup=none before=original beforev=1,2,3,4,5,420,0,0\n");
  }
  // Runs `shell` on `preamble`, then for each case sets COMP_WORDS and COMP_CWORD, runs `call`
  // (which prints what is offered, one per line) and checks it against `reply` of the case.
  void Drive(const std::vector<std::string>& shell, const std::string& preamble,
             const std::string& call, std::string (*reply)(const CompletionCase&)) const {
    const std::vector<CompletionCase> cases = CompletionCases();
    std::string text = preamble;
    for (const CompletionCase& c : cases) {
      text += "COMP_WORDS=(";
      for (const std::string& word : c.words) text += "'" + word + "' ";
      text += ")\nCOMP_CWORD=" + std::to_string(c.words.size() - 1) + "\nCOMPREPLY=()\n" + call +
              "\necho .\n";
    }
    std::vector<std::string> command = shell;
    command.push_back(text);
    const std::string binary = TLMENU_BINARY;
    const ProcessResult result =
        RunCommand(command, {{"TIMBREX", dirs.collection},
                             {"WAVEHOME", dirs.sound},
                             {"XDG_DATA_DIRS", share},
                             {"BASH_COMPLETION_USER_DIR", root / "none"},
                             {"HOME", root.path()},
                             {"TZ", "UTC"},
                             {"PATH", binary.substr(0, binary.rfind('/')) + ":/usr/bin:/bin"}});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    size_t at = 0;
    for (const CompletionCase& c : cases) {
      std::string words;
      for (const std::string& word : c.words) words += "'" + word + "' ";
      SCOPED_TRACE(words);
      const size_t end = result.out.find(".\n", at);
      ASSERT_NE(end, std::string::npos) << result.out;
      std::string offered = result.out.substr(at, end - at);
      if (offered == "\n") offered.clear();  // printf's one line for nothing
      EXPECT_EQ(offered, reply(c));
      at = end + 2;
    }
  }
  const std::string share = root / "share";
  const std::string script = share + "/bash-completion/completions/tlmenu";
};

// In a real bash with bash-completion loaded: the function is found where bash-completion looks
// for it (share/bash-completion/completions/tlmenu, as installed), and each position offers what
// tlmenu --complete answers, with the labels while there is a choice.
TEST_F(ShellCompletionTest, BashCompletesEachPosition) {
  ASSERT_EQ(access(kBashCompletionMain, R_OK), 0)
      << kBashCompletionMain << " is gone since configuring: install bash-completion";
  Drive({"/bin/bash", "--norc", "--noprofile", "-c"},
        "set -u\nsource " + std::string(kBashCompletionMain) +
            "\n__load_completion tlmenu\n"
            "[[ $(complete -p tlmenu) == 'complete -F _tlmenu tlmenu' ]] || exit 3\n",
        "_tlmenu \"${COMP_WORDS[0]}\" \"${COMP_WORDS[COMP_CWORD]}\" "
        "\"${COMP_WORDS[COMP_CWORD-1]}\"\nprintf '%s\\n' \"${COMPREPLY[@]}\"",
        [](const CompletionCase& c) { return c.reply; });
}

// The same file in zsh through bashcompinit, whose compgen calls the function as zsh's completion
// does. zsh would insert a "KEY - LABEL" line whole, so it is offered the keys alone.
TEST_F(ShellCompletionTest, ZshCompletesThroughBashcompinit) {
  ASSERT_EQ(access(kZsh, X_OK), 0) << kZsh << " is gone since configuring: install zsh";
  Drive({kZsh, "-f", "-c"},
        "autoload -U compinit && compinit -u -D\n"
        "autoload -U +X bashcompinit && bashcompinit\n"
        "source " +
            script + "\n",
        "words=(\"${COMP_WORDS[@]}\"); CURRENT=${#words}\n"
        "compgen -F _tlmenu -- \"${words[-1]}\"",
        [](const CompletionCase& c) {
          std::string keys;
          size_t at = 0;
          while (at < c.reply.size()) {
            const size_t end = c.reply.find('\n', at);
            const std::string line = c.reply.substr(at, end - at);
            keys += line.substr(0, line.find(" - ")) + "\n";
            at = end + 1;
          }
          return keys;
        });
}

}  // namespace
