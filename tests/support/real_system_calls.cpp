// Each test starts on the real system calls: a fault that a test put into the table and did not
// take out again (a recorder or a restorer cut short by a fatal assertion in a helper, an entry
// changed by hand) must not make the next test fail, or pass, for it.
#include <gtest/gtest.h>

#include "platform/files/system_calls.h"

namespace {

class RealSystemCalls : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { seam::ResetSystemCalls(); }
};

const bool kWired = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new RealSystemCalls);
  return true;
}();

}  // namespace
