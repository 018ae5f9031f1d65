#include "core/fixed_entries.h"

#include "core/operations.h"
#include "core/plan.h"

namespace {

// --help lists the install and its undoing first, the preparations after them.
constexpr FixedEntry kFixedEntries[] = {
    {'S', "S - USE ALL TIMBREX", "install every collection patch over its installed namesake", 1,
     true, InstallAllPatches, PlanInstallAll},
    {'P', "P - FOR GAMES", "prepare the patches for games", 3, true, PrepareForGames, PlanForGames},
    {'Q', "Q - FOR ORBITA 3.xx", "prepare the patches for ORBITA 3.xx", 4, true, PrepareForOrbita,
     PlanForOrbita},
    {'R', "R - RESTORE ORIGINALS", "put every backed-up patch back", 2, false, RestoreAllPatches,
     PlanRestoreAll},
};

}  // namespace

std::span<const FixedEntry> FixedEntries() {
  return kFixedEntries;
}

const FixedEntry* FindFixedEntry(char key) {
  for (const FixedEntry& entry : kFixedEntries) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

bool FormReadsCollection(int arguments, char first) {
  if (arguments != 1) return true;
  const FixedEntry* entry = FindFixedEntry(first);
  return entry == nullptr || entry->readsCollection;
}
