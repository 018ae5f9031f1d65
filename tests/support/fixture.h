// Shared test fixtures: fresh temporary directories, small file helpers, and the program run
// either in-process on the headless console or as the real binary.
#pragma once

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

// A fresh directory under TMPDIR (or /tmp), removed with everything in it afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& contents);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);  // lstat succeeds
void MakeDirs(const std::string& path);
// Sets the modification time to whole seconds since the epoch plus nanoseconds.
void SetMtime(const std::string& path, long seconds, long nanoseconds = 0);
struct timespec Mtime(const std::string& path);
// The names in a directory, sorted ("." and ".." left out).
std::vector<std::string> ListDir(const std::string& path);

// The collection and sound directories of one test: root/timbrex (with tonedex/) and
// root/wavehome (with midi/).
struct PatchDirs {
  explicit PatchDirs(const TempDir& root);
  std::string collection, sound, tonedex, midi, backup;
  void Inifile(char key, const std::string& text) const;  // lines joined by CR LF as written
  void CollectionPatch(const std::string& relative, const std::string& contents) const;
  void InstalledPatch(const std::string& name, const std::string& contents) const;
};

// Runs the program in this process on a fresh headless console of `rows` rows, with TIMBREX and
// WAVEHOME set as given (an empty optional value unsets). Returns the exit code.
int RunInProcess(const std::vector<std::string>& args, const std::string* timbrex,
                 const std::string* wavehome, int rows = 25);

struct ProcessResult {
  int exitCode = -1;  // the exit status, or 128 + signal
  std::string out, err;
};
// Runs the real binary with the given environment additions (an empty value unsets) and
// standard input text, stdout and stderr captured.
ProcessResult RunBinary(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env,
                        const std::string& input = "");
