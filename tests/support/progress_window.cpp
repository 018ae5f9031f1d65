// The operations in this test binary show their progress on the window, as a run of the program
// does: the tests that call them directly read the window's cells.
#include "ui/progress_window.h"

#include <gtest/gtest.h>

#include "core/progress.h"

namespace {

class ProgressOnTheWindow : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { ShowProgressOn(&ProgressWindow()); }
};

const bool kWired = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ProgressOnTheWindow);
  return true;
}();

}  // namespace
