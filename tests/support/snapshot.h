// What a directory tree holds, to show that a form wrote nothing: every name with its type, size,
// contents, modification and change times (not the access time, which reading changes).
#pragma once

#include <map>
#include <ostream>
#include <string>

struct NameFacts {
  char type = '?';  // f file, d directory, l link, o other
  long long size = 0;
  std::string contents;  // of a file, or a link's target
  long long mtimeNs = 0, ctimeNs = 0;
  bool operator==(const NameFacts&) const = default;
};
using TreeSnapshot = std::map<std::string, NameFacts>;  // by path below the root

TreeSnapshot Snapshot(const std::string& root);
std::ostream& operator<<(std::ostream& out, const NameFacts& facts);

// A bind mount of `dir` on itself, made read-only; undone when it goes out of scope. `mounted`
// false (and `why` said) where the system does not allow it.
struct ReadOnlyMount {
  explicit ReadOnlyMount(const std::string& dir);
  ~ReadOnlyMount();
  ReadOnlyMount(const ReadOnlyMount&) = delete;
  ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;
  std::string dir;
  bool mounted = false;
  std::string why;
};
