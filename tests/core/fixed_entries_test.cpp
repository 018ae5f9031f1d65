// The table of fixed entries: its keys must reach their entry from the main menu's keyboard and
// from the command line, where a menu key, X or another entry's key would take them first.
#include "core/fixed_entries.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/inifile.h"
#include "core/names.h"
#include "ui/menu_box.h"

namespace {

TEST(FixedEntries, KeysAreUpperCaseAndClashWithNoOtherKey) {
  std::set<char> seen;
  for (const FixedEntry& entry : FixedEntries()) {
    SCOPED_TRACE(std::string(1, entry.key));
    EXPECT_EQ(UpperCaseChar(entry.key), entry.key);
    EXPECT_EQ(MenuKeyNumber(entry.key), 0) << "a menu key";
    EXPECT_NE(entry.key, kExitKey) << "the main menu's Exit";
    EXPECT_TRUE(seen.insert(entry.key).second) << "two entries";
    EXPECT_EQ(FindFixedEntry(entry.key), &entry);
    // The label starts with the key, as the menu rows do, and fits the box between its blanks.
    EXPECT_EQ(entry.menuLabel.substr(0, 4), std::string(1, entry.key) + " - ");
    EXPECT_LE(entry.menuLabel.size(), static_cast<size_t>(BarWidth(kMainMenuBox)));
  }
  EXPECT_EQ(FindFixedEntry('s'), nullptr) << "callers upper-case first";
  // --help gives each entry a place of its own, 1 to N, so its order never depends on the sort.
  std::set<int> places;
  for (const FixedEntry& entry : FixedEntries()) places.insert(entry.helpPlace);
  EXPECT_EQ(places.size(), FixedEntries().size());
  EXPECT_EQ(*places.begin(), 1);
  EXPECT_EQ(*places.rbegin(), static_cast<int>(FixedEntries().size()));
  EXPECT_EQ(FindFixedEntry(kExitKey), nullptr);
}

}  // namespace
