// Each entry starts from one list of modules: what one run leaves behind in this process is gone
// before the next begins, whichever of them a run touched.
#include "app/fresh_run.h"

#include <gtest/gtest.h>

#include "core/exit_status.h"
#include "core/inifile.h"
#include "core/places.h"
#include "display/video.h"
#include "platform/console/headless.h"
#include "platform/process.h"
#include "support/fixture.h"
#include "ui/ui_state.h"

namespace {

bool exitStepRan = false;
void NoteExitStep() {
  exitStepRan = true;
}

TEST(FreshRunTest, NothingARunLeftBehindReachesTheNext) {
  TempDir root;
  PatchDirs dirs(root);
  dirs.Inifile('0', kExampleMenu);
  HeadlessStart(25);
  VideoStartup();
  SetDirectories(dirs.collection, dirs.sound);
  DiscoverMenus();
  NotePassedOver("", "a test's reason");
  uiState.currentRow = 3;
  RegisterExitStep(NoteExitStep);
  ASSERT_EQ(MenuCount(), 1);
  ASSERT_NE(ScreenCols(), 0);
  testing::internal::CaptureStderr();

  StartRunAfresh();

  testing::internal::GetCapturedStderr();
  EXPECT_EQ(MenuCount(), 0);
  EXPECT_EQ(PassedOverInRun(), 0);
  EXPECT_EQ(uiState.currentRow, UiState{}.currentRow);
  EXPECT_EQ(ScreenCols(), 0);
  exitStepRan = false;
  try {
    Terminate(kExitNormal);
  } catch (const ProgramExit&) {
  }
  EXPECT_FALSE(exitStepRan) << "an exit step of the last run ran at the end of this one";
}

}  // namespace
