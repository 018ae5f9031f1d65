// The path resolver and the directory search under a script of file operations in a scratch
// tree: files and directories made and erased through the file services (so that their directory
// indexes must follow), paths resolved and searches made in any case and with either separator.
// A small model of the tree says what each must give:
//   a component is the exact spelling when that exists, else the first name in byte order that
//   equals it with a to z folded, else it stays as spelled;
//   a search lists the names of the directory that match the pattern ("*" any run, "?" one
//   character, letters in either case, "*.*" also every name without a dot), sorted by name; a
//   name without wildcards finds the one name it resolves to; directories count only when the
//   search asks for them.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/files/dos_files.h"
#include "platform/files/dos_paths.h"
#include "platform/files/dos_search.h"

namespace {

const std::vector<std::string> kNames = {"a",  "A",     "b",     "ab",    "AB",
                                         "aB", "x.pat", "X.PAT", "x.Pat", "x"};
const std::vector<std::string> kPatterns = {"*",  "?",     "a*",  "*.*", "*.pat", "?b",
                                            "A?", "x.p?t", "*b*", "a",   "X.PAT", "**"};

std::string Fold(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

bool Glob(std::string_view p, std::string_view n) {
  if (p.empty()) return n.empty();
  if (p[0] == '*') return Glob(p.substr(1), n) || (!n.empty() && Glob(p, n.substr(1)));
  if (n.empty()) return false;
  if (p[0] != '?' && Fold(std::string(1, p[0])) != Fold(std::string(1, n[0]))) return false;
  return Glob(p.substr(1), n.substr(1));
}

// Directory (relative path, "" for the root) -> its names, each a directory or not.
using Tree = std::map<std::string, std::map<std::string, bool>>;

std::optional<std::string> Lookup(const Tree& tree, const std::string& dir,
                                  const std::string& name) {
  auto d = tree.find(dir);
  if (d == tree.end()) return std::nullopt;
  if (d->second.count(name)) return name;
  for (const auto& [entry, isDir] : d->second) {  // byte order
    if (Fold(entry) == Fold(name)) return entry;
  }
  return std::nullopt;
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

// The model's resolution of components (relative to the root).
std::string Resolve(const Tree& tree, const std::vector<std::string>& components) {
  std::string path;
  bool missing = false;
  for (const std::string& component : components) {
    std::optional<std::string> found;
    if (!missing) found = Lookup(tree, path, component);
    missing = missing || !found;
    path = Join(path, found ? *found : component);
  }
  return path;
}

std::string Respell(FuzzedDataProvider& input, std::string name) {
  for (char& c : name) {
    if (input.ConsumeBool())
      c = static_cast<char>(c ^ ((c | 32) >= 'a' && (c | 32) <= 'z' ? 32 : 0));
  }
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string root = ScratchDirectory() + "/tree";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  ForgetDirectoryIndexes();
  Tree tree{{"", {}}};

  // A DOS path of the root and the components, with either separator.
  auto dosPath = [&](const std::vector<std::string>& components) {
    std::string path = root;
    for (const std::string& component : components) {
      path += input.ConsumeBool() ? "\\" : "/";
      path += component;
    }
    return path;
  };
  auto pick = [&](const std::vector<std::string>& from) {
    return from[input.ConsumeIntegralInRange<size_t>(0, from.size() - 1)];
  };
  auto someDir = [&]() -> std::vector<std::string> {
    std::vector<std::string> dirs;
    for (const auto& [dir, names] : tree) dirs.push_back(dir);
    std::vector<std::string> components;
    const std::string dir = pick(dirs);
    for (size_t start = 0; !dir.empty() && start <= dir.size();) {
      const size_t slash = dir.find('/', start);
      components.push_back(dir.substr(start, slash == std::string::npos ? slash : slash - start));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    return components;
  };

  for (int step = 0; step < 64 && input.remaining_bytes() > 0; ++step) {
    const int op = input.ConsumeIntegralInRange(0, 4);
    std::vector<std::string> dir = someDir();
    const std::string dirPath = Resolve(tree, dir);
    const std::string name = Respell(input, pick(kNames));
    switch (op) {
      case 0:
      case 1: {  // a new file or directory, under a name that folds to no name there
        if (Lookup(tree, dirPath, name) || dirPath.size() > 40) break;
        std::vector<std::string> path = dir;
        path.push_back(name);
        const std::string dos = root + "/" + Join(dirPath, name);
        if (op == 0) {
          BlockFile file;
          CreateFile(file, dos, 1);
          CloseFile(file);
        } else {
          MakeDirectory(dos);
          tree[Join(dirPath, name)];
        }
        tree[dirPath][name] = op == 1;
        break;
      }
      case 2: {  // erase the file a spelling resolves to
        std::optional<std::string> found = Lookup(tree, dirPath, name);
        if (!found || tree[dirPath][*found]) break;
        std::vector<std::string> path = dir;
        path.push_back(name);
        EraseFile(dosPath(path));
        tree[dirPath].erase(*found);
        break;
      }
      case 3: {  // resolve a path of up to two more components
        std::vector<std::string> path = dir;
        path.push_back(name);
        if (input.ConsumeBool()) path.push_back(Respell(input, pick(kNames)));
        Check(ResolvePath(dosPath(path)) == root + "/" + Resolve(tree, path));
        break;
      }
      default: {  // search
        const std::string pattern = Respell(input, pick(kPatterns));
        const std::string dos = dosPath(dir) + (input.ConsumeBool() ? "\\" : "/") + pattern;
        // Ordinary files always; directories only when asked for.
        const bool directories = input.ConsumeBool();
        std::vector<std::string> expected;
        if (pattern.find_first_of("*?") == std::string::npos) {
          auto found = Lookup(tree, dirPath, pattern);
          if (found && (directories || !tree[dirPath][*found])) expected.push_back(*found);
        } else {
          for (const auto& [entry, isDir] : tree[dirPath]) {
            if (isDir && !directories) continue;
            const bool starDotStar = pattern.size() >= 2 &&
                                     pattern.substr(pattern.size() - 2) == ".*" &&
                                     entry.find('.') == std::string::npos &&
                                     Glob(pattern.substr(0, pattern.size() - 2), entry);
            if (Glob(pattern, entry) || starDotStar) expected.push_back(entry);
          }
        }
        std::vector<std::string> found;
        SearchRec rec;
        SearchFirst(dos, directories ? kAttrArchive | kAttrDirectory : kAttrArchive, rec);
        while (DosResult() == kDosFound) {
          found.push_back(rec.entry.name);
          SearchNext(rec);
        }
        Check(DosResult() == kDosNoMoreFiles);
        Check(found == expected);
        break;
      }
    }
  }
  return 0;
}
