#include "support/fixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tlmenu-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only directories behind; make them writable again first.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) chmod(it->path().c_str(), 0755);
  }
  fs::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << contents;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool FileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void MakeDirs(const std::string& path) {
  fs::create_directories(path);
}

void SetMtime(const std::string& path, long seconds, long nanoseconds) {
  struct timespec times[2];
  times[0].tv_sec = seconds;
  times[0].tv_nsec = nanoseconds;
  times[1] = times[0];
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void WriteFileAt(const std::string& path, const std::string& contents, long seconds) {
  WriteFile(path, contents);
  SetMtime(path, seconds);
}

struct timespec Mtime(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mtim;
}

// The history of the recent runs (backup/history/) is left out: the tests that look at what a run
// did to the patches and their backups see them as they were before it was kept, and the history
// has tests of its own (HistoryFiles lists it). So are the backups' spare names (backup/spare/),
// and the runs' working folder in a backup directory while it is empty, as every run leaves it;
// one that holds anything is listed.
std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ignored;
  const bool backups = fs::path(path).filename() == "backup";
  for (const auto& entry : fs::directory_iterator(path, ignored)) {
    const std::string name = entry.path().filename().string();
    if ((name == "history" || name == "spare") && entry.is_directory(ignored)) continue;
    if (backups && name == ".tlmenu.work" && entry.is_directory(ignored) &&
        fs::is_empty(entry.path(), ignored))
      continue;
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void ChownTree(const std::string& path, uid_t uid) {
  std::vector<std::string> stack{path};
  while (!stack.empty()) {
    const std::string here = stack.back();
    stack.pop_back();
    lchown(here.c_str(), uid, uid);
    struct stat info {};
    if (lstat(here.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      for (const std::string& name : ListDir(here)) stack.push_back(here + "/" + name);
    }
  }
}

PatchDirs::PatchDirs(const TempDir& root)
    : collection(root / "timbrex"),
      sound(root / "wavehome"),
      tonedex(root / "timbrex/tonedex"),
      midi(root / "wavehome/midi"),
      backup(root / "wavehome/midi/backup") {
  MakeDirs(tonedex);
  MakeDirs(midi);
}

void PatchDirs::Inifile(char key, const std::string& text) const {
  // Lines in the test source end with "\n"; the file gets DOS line ends.
  std::string dos;
  for (char c : text) {
    if (c == '\n')
      dos += "\r\n";
    else
      dos += c;
  }
  WriteFile(tonedex + "/" + key + "pats.ini", dos);
}

void PatchDirs::CollectionPatch(const std::string& relative, const std::string& contents) const {
  const fs::path path = fs::path(collection) / relative;
  fs::create_directories(path.parent_path());
  WriteFile(path.string(), contents);
}

void PatchDirs::InstalledPatch(const std::string& name, const std::string& contents) const {
  WriteFile(midi + "/" + name, contents);
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}
