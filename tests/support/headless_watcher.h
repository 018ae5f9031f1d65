// A console backend for a test that watches what the console does: the headless backend within
// feeds the queued input, keeps the clock and counts the bells, and the test overrides the hooks
// it watches (calling HeadlessWatcher's own where the headless one must still act).
#pragma once

#include <memory>

#include "platform/console/backend.h"
#include "platform/console/headless.h"

class HeadlessWatcher : public ConsoleBackend {
 public:
  explicit HeadlessWatcher(bool pointer) : inner_(MakeHeadlessBackend(pointer)) {}
  void Bell() override { inner_->Bell(); }
  bool PollInput() override { return inner_->PollInput(); }
  bool WaitForInput(int timeoutMs) override { return inner_->WaitForInput(timeoutMs); }
  bool InputEnded() const override { return inner_->InputEnded(); }
  void Sleep(int milliseconds) override { inner_->Sleep(milliseconds); }
  long NowMilliseconds() override { return inner_->NowMilliseconds(); }
  bool HasPointer() const override { return inner_->HasPointer(); }

 private:
  std::unique_ptr<ConsoleBackend> inner_;
};
