// Shared test fixtures: fresh temporary directories and small file helpers. They need nothing of
// the program, so the end-to-end tests use them too; support/run.h runs the program.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

// The README's example menu, key 0: three choices over ACPIANO, HONKY and EPIANO1.
inline constexpr const char* kExampleMenu =
    "Piano patches of the collection\n"
    "#*Pianos*Factory pianos*Bright pianos*Soft pianos\n"
    "Grand*ACPIANO*BRIGHT*SOFT\n"
    "Honky-tonk*HONKY*_*/\n"
    "Electric*EPIANO1*GAMES\\EPBRIGHT\n";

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
// A file with its contents and its modification time in whole seconds.
void WriteFileAt(const std::string& path, const std::string& contents, long seconds);
struct timespec Mtime(const std::string& path);
// The names in a directory, sorted ("." and ".." left out).
std::vector<std::string> ListDir(const std::string& path);
// Gives `path` and everything under it to `uid`, with the group of the same number; links are
// given themselves, never followed. For a run as another user, for whom permission bits count.
void ChownTree(const std::string& path, uid_t uid);

// The collection and sound directories of one test: root/timbrex (with tonedex/) and
// root/wavehome (with midi/).
struct PatchDirs {
  explicit PatchDirs(const TempDir& root);
  std::string collection, sound, tonedex, midi, backup;
  void Inifile(char key, const std::string& text) const;  // lines joined by CR LF as written
  void CollectionPatch(const std::string& relative, const std::string& contents) const;
  void InstalledPatch(const std::string& name, const std::string& contents) const;
};

// The exit code of a wait status, or 128 + the signal that ended it.
int ExitCodeOf(int status);
