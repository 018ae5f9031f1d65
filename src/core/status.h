// What is installed now: for each menu the choice in effect, for each named patch what it is, and
// whether the preparations of P and Q hold. Only reads.
#pragma once

#include <string>
#include <vector>

struct PatchState {
  std::string name;  // upper case, as the status shows it
  bool installed = false;
  bool backedUp = false;
  bool unsafe = false;
  // What its contents are: the collection patch `collection` (same size and bytes), else the
  // original (no backup, or the same bytes as its backup), else changed.
  enum class Verdict {
    kCollection,
    kOriginal,
    kChanged,
    kNotInstalled,
    kUnsafe,
    kTwoInstalled,  // two installed files of its name in two spellings: neither can be judged
  } verdict = Verdict::kNotInstalled;
  // One name in two spellings, which no run touches: the installed files, the backups.
  std::vector<std::string> twoInstalled, twoBackups;
  std::string collection;
  // What the quick check of an install says where it differs from the verdict: the collection
  // patch whose size (in 128-byte records) and stamp the installed one has, so that an install of
  // it would skip the patch ("" when none); or, for a collection verdict, that the stamp differs.
  std::string quickMatch;
  bool quickDiffers = false;
};

struct MenuState {
  char key = 0;
  std::string title;                // the title line as the menu table holds it (code page 437)
  std::string name;                 // field 1 of the title
  std::vector<std::string> labels;  // choice k's label at k - 1, for the choices with a key
  bool readable = true;
  std::string unknown;               // why no choice can be judged: its Inifile cannot be read
  std::vector<int> inEffect;         // choice numbers, from 1: those whose run changes nothing
  std::vector<std::string> patches;  // the installed patches its lines name, upper case, in order
  std::vector<std::string> notes;    // "line 5: ..\X: unsafe name"
};

struct PreparedState {
  char key = 0;
  bool found = false;     // its Inifiles exist (for Q, P's and its own)
  char missingKey = 0;    // the key of one that does not, its own first
  bool prepared = false;  // its run would change nothing: every patch it names is put back
  std::string unknown;    // why it cannot be judged: an Inifile that cannot be read
  std::vector<std::string> patches;  // none when an Inifile is missing: nothing is judged
};

struct StatusReport {
  std::vector<MenuState> menus;
  std::vector<PatchState> patches;  // by name
  std::vector<PreparedState> prepared;
  // For standard error: each Inifile of P and Q not found that may be there all the same (out of
  // reach), where it was looked for and why, as a run words it.
  std::vector<std::string> unreachable;
};

// The menus found at start (or the one of `menuKey`, 0 for all). Discovers the menus itself.
StatusReport ReadStatus(char menuKey);
// "collection", "original", "changed", "not installed", "unsafe name", "two installed files".
const char* VerdictWord(PatchState::Verdict verdict);
// Names as a list: "ACPIANO.pat, acpiano.PAT".
std::string JoinedNames(const std::vector<std::string>& names);
// The same with the collection patch's name: "collection BRIGHT".
std::string VerdictText(const PatchState& patch);
// The note beside the verdict where the quick check differs ("" when it does not).
std::string QuickCheckText(const PatchState& patch);
// Whether a choice or a preparation could not be judged (its Inifile cannot be read).
bool StatusHasUnknown(const StatusReport& report);
