// The fixed entries: the operations on the whole patch set that the main menu offers below the
// Inifile menus and that the command line runs by their key. A new entry is one row of the table
// in fixed_entries.cpp; the menu, the interaction loop, the command line and --help follow it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct PlanFiles;
class StepSink;

// One operation of an entry: its plan, which the run carries out step by step in a progress window
// and under a lock of its own, and which a dry run prints. False when the sink stopped it.
using OperationPlan = bool (*)(PlanFiles& files, StepSink sink);

struct FixedEntry {
  char key;                    // the menu key and the command-line argument (upper case)
  std::string_view menuLabel;  // the row as the main menu shows it
  std::string_view helpText;   // what --help says the command-line form does
  int helpPlace;               // the order of the forms in --help, from 1
  bool readsCollection;        // false: it runs without a collection directory
  // Its operations in order; each runs to its end whatever the one before met (ORBITA's own
  // Inifile is applied also when the games' Inifile is missing).
  std::span<const OperationPlan> operations;
};

// The plans of the entry's operations in turn, as its run does them, until the sink stops one.
void PlanFixedEntry(const FixedEntry& entry, PlanFiles& files, StepSink sink);

// In the order of the main menu's rows.
std::span<const FixedEntry> FixedEntries();
// The entry of an (upper-case) key; nullptr when no entry has it.
const FixedEntry* FindFixedEntry(char key);
// Whether a command-line form of `arguments` arguments, the first beginning with `first` (upper
// case), reads the collection: every one but a fixed entry that needs none (R, which puts backups
// back). The run and the dry run of the form ask the same question.
bool FormReadsCollection(int arguments, char first);
// The run that an undo form ("--undo", "--undo N") undoes from: N, or the newest recorded run (0
// when none is); nothing for any other form. N is a number from 1 (the command line checks that).
std::optional<int> UndoRunOf(const std::vector<std::string>& form);
// Why the form of these arguments runs nothing ("T is not a form: nothing done"), "" when it runs
// an operation: one argument that names no fixed entry, a choice that is no key, three or more.
std::string FormRunsNothing(const std::vector<std::string>& form);
// A menu choice whose plan had no step, for the run and the dry run to say alike: "choice 5 of menu
// 0 changes nothing: ...".
std::string ChoiceChangesNothing(char menuKey, int choice);
