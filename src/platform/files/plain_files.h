// Plain files beside the patches: a text file appended to line by line, read back whole, and the
// folders that hold such files. The records of past runs (core/history) are kept with them.
// Failures that a run must not go on after are run-time error stops, as for the patch files.
#pragma once

#include <optional>
#include <string>
#include <vector>

// A file opened for appending: every write goes to its end, so that a run cut off leaves the lines
// it wrote whole before the cut and nothing after it.
struct AppendFile {
  int fd = -1;
  std::string path;
};
// Opens (or makes, with mode 0644) the file for appending; a failure is a run-time error stop.
void OpenAppendFile(AppendFile& file, const std::string& path);
// Writes all of `text` at the end of the file; a write that stores less stops the run (101 for a
// full disk).
void AppendText(AppendFile& file, const std::string& text);
// The same without stopping: false when not all of it was stored (for the end of a run that a stop
// is already ending).
bool TryAppendText(AppendFile& file, const std::string& text);
// Flushes what was appended to the disk; a failure is a run-time error stop.
void SyncAppendFile(AppendFile& file);
void CloseAppendFile(AppendFile& file);

// The whole of a small file; nothing when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::string& path);
// The names in a directory, without "." and ".."; none when it cannot be listed.
std::vector<std::string> ListNames(const std::string& dir);
// Makes the directory when it is missing (mode 0755); one there already counts as made. Any other
// failure is a run-time error stop. True when this call made it: its name is then still to be
// flushed where names are not kept in order.
bool MakeFolder(const std::string& dir);
// Removes every name in the folder and then the folder itself (one level: it holds only files);
// a failure is a run-time error stop.
void RemoveFolder(const std::string& dir);
