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

#include "app/startup.h"
#include "core/places.h"
#include "platform/console/headless.h"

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

struct timespec Mtime(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mtim;
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(path, ignored))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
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

namespace {
void SetOrUnset(const char* name, const std::string* value) {
  if (value == nullptr)
    unsetenv(name);
  else
    setenv(name, value->c_str(), 1);
}
}  // namespace

int RunInProcess(const std::vector<std::string>& args, const std::string* timbrex,
                 const std::string* wavehome, int rows) {
  SetOrUnset("TIMBREX", timbrex);
  SetOrUnset("WAVEHOME", wavehome);
  HeadlessStart(rows);
  std::vector<const char*> argv{"tlmenu"};
  for (const auto& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  return RunProgram(static_cast<int>(args.size() + 1), argv.data());
}

namespace {
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}
}  // namespace

ProcessResult RunBinary(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env, const std::string& input) {
  TempDir io;
  const std::string inPath = io / "in", outPath = io / "out", errPath = io / "err";
  WriteFile(inPath, input);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(inPath.c_str(), O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (const auto& [name, value] : env) {
      if (value.empty())
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<char*> argv{const_cast<char*>(TLMENU_BINARY)};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(TLMENU_BINARY, argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ProcessResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  int fd = open(outPath.c_str(), O_RDONLY);
  result.out = ReadAll(fd);
  close(fd);
  fd = open(errPath.c_str(), O_RDONLY);
  result.err = ReadAll(fd);
  close(fd);
  return result;
}
