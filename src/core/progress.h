// What an operation tells whoever shows its progress. The old program drew its window from the
// copying code itself; here the work only says what happens, and the run picks who shows it: the
// progress window (ui/progress_window.h) for a run, nothing for a form that only looks, a
// recorder for a test. Every hook does nothing until it is overridden.
#pragma once

#include <string_view>

class ProgressView {
 public:
  virtual ~ProgressView();
  // An operation starts; the wait for the lock and the work may take long from here.
  virtual void OperationBegan() {}
  // Another run holds the backup directory (its process id, or 0 when not known).
  virtual void WaitingForLock(long holder) {}
  // A patch is about to change: each is said before its first change, so that the log of a run
  // that is killed names the patch it was doing. The names are as the step has them.
  virtual void Copying(std::string_view sourceName, std::string_view installedName) {}
  virtual void Restoring(std::string_view name) {}
  // A patch was passed over; `status` is the short reason (the whole one goes to standard error).
  virtual void PassedOver(std::string_view status) {}
  // The Inifile of `key` is missing, and the operation ends.
  virtual void InifileMissing(char key) {}
  virtual void OperationEnded() {}
};

// The view the operations tell from now on (nullptr: none). The caller keeps it alive.
void ShowProgressOn(ProgressView* view);
ProgressView& Progress();
