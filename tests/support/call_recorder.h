// A stand-in for the file services' system-call table: every entry forwards to the call the table
// held before, records what was called on which path, and fails the calls a test chooses. One
// recorder at a time: the table holds plain functions, so the recorder's state is the process's.
#pragma once

#include <climits>
#include <functional>
#include <string>
#include <vector>

// One call as it was made. Paths are absolute: the directory part as the kernel names it (through
// the descriptor the call was given), the last component as the call spelled it.
struct RecordedCall {
  std::string name;   // the table's entry: "openat", "renameat2", "fsync", ...
  std::string path;   // what it acts on ("" for the identity calls)
  std::string path2;  // the new name of a link or a rename
  int fd = -1;        // the descriptor it was given, or the one an open made
  long flags = 0;     // an open's, a rename's or a lock's flags, a descriptor call's command
  long result = 0;
  int err = 0;  // errno of a failure
};

// Calls to fail. A call matches when its entry is `name` (any entry when empty), its path or new
// name holds `pathPart` (or equals `pathIs`) and its flags hold `flags`; of the matching calls,
// those numbered `from` to `to` (1 the first) fail with `err`. Made as
// CallFault::On("openat").PathHolds("tonedex").Error(EACCES).
struct CallFault {
  std::string name;
  std::string pathPart;
  std::string pathIs;
  long flags = 0;
  int from = 1;
  int to = INT_MAX;
  int err = 0;  // 0: the call is made, and only `before` runs
  // The real call is made first and then reported as failed: a signal that broke a call off
  // after it had done its work.
  bool afterTheCall = false;
  std::function<void()> before;  // runs before each matching call
  // The same with the call as it is recorded, before it is made and after (its result set): a
  // model of the disk follows the calls by them.
  std::function<void(const RecordedCall&)> beforeCall, afterCall;
  int matched = 0;

  static CallFault On(std::string entry) {
    CallFault fault;
    fault.name = std::move(entry);
    return fault;
  }
  CallFault PathHolds(std::string part) && { return pathPart = std::move(part), std::move(*this); }
  CallFault PathIs(std::string path) && { return pathIs = std::move(path), std::move(*this); }
  CallFault FlagsHold(long held) && { return flags = held, std::move(*this); }
  CallFault From(int first) && { return from = first, std::move(*this); }
  CallFault Only(int number) && { return from = to = number, std::move(*this); }
  CallFault UpTo(int last) && { return to = last, std::move(*this); }
  CallFault Error(int errorNumber) && { return err = errorNumber, std::move(*this); }
  CallFault AfterTheCall() && { return afterTheCall = true, std::move(*this); }
  CallFault Before(std::function<void()> step) && {
    return before = std::move(step), std::move(*this);
  }
  CallFault BeforeCall(std::function<void(const RecordedCall&)> step) && {
    return beforeCall = std::move(step), std::move(*this);
  }
  CallFault AfterCall(std::function<void(const RecordedCall&)> step) && {
    return afterCall = std::move(step), std::move(*this);
  }
};

class CallRecorder {
 public:
  CallRecorder();   // puts its entries into the table
  ~CallRecorder();  // the table as it was
  CallRecorder(const CallRecorder&) = delete;
  CallRecorder& operator=(const CallRecorder&) = delete;

  void Fail(CallFault fault);
  // statfs answers this type of file system for every path (0: the real answer).
  void FileSystemType(unsigned long type);
  // readdir gives every entry as DT_UNKNOWN, as listings do on file systems that keep no type in
  // their directories.
  void ListingWithoutTypes();
  // copy_file_range and read move at most this many bytes a call (0: as asked), so that a fault
  // can come after part of a file.
  void MostBytesPerCall(size_t bytes);
  const std::vector<RecordedCall>& Calls() const;
  void Clear();
};

// The calls of `calls` as lines ("renameat2 /a/.tlmenu.1.X /a/X = 0"), for a failure's message.
std::string CallLines(const std::vector<RecordedCall>& calls);
// A path as the recorder writes it: its directory through realpath, its name as spelled.
std::string RecordedPath(const std::string& path);
