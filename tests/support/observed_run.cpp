/*
 * Runs the program on a watched backend that notes its text output, and the taking and giving back
 * of the user's screen, in a shared ObservedRun. RunObserved sets the environment, starts the
 * console and queues the keys before it runs the program, then returns a copy of the record.
 */
#include "support/observed_run.h"

#include <memory>
#include <utility>

#include "core/inifile.h"
#include "platform/console/backend.h"
#include "platform/console/console.h"
#include "platform/console/headless.h"
#include "platform/console/pc_start.h"
#include "platform/console/pointer_driver.h"
#include "platform/text/cp437.h"
#include "support/headless_watcher.h"
#include "support/run.h"

namespace {

constexpr int kMaxRows = 50;
constexpr int kMaxColumns = 80;

// The headless backend that notes what the run does.
class WatchingBackend : public HeadlessWatcher {
 public:
  explicit WatchingBackend(std::shared_ptr<ObservedRun> run)
      : HeadlessWatcher(true), run_(std::move(run)) {}
  void CharacterWritten(int column, int row, uint8_t character) override {
    // Cells count from 1, so column 80 of row 50 lands in written[49][79]; a write outside the 50
    // by 80 grid is dropped.
    if (row >= 1 && row <= kMaxRows && column >= 1 && column <= kMaxColumns)
      run_->written[row - 1][column - 1] = static_cast<char>(character);
  }
  void UserScreenSaved() override {
    run_->screenSaved = true;
    run_->menusWhenSaved = MenuCount();
    run_->pointerMaxXWhenSaved = PointerDriverView().maxX;
    run_->pointerMaxYWhenSaved = PointerDriverView().maxY;
  }
  void UserScreenRestored() override { run_->screenRestored = true; }

 private:
  // Shared, so that a backend the console keeps after the run still notes into something alive.
  std::shared_ptr<ObservedRun> run_;
};

}  // namespace

// Row and columns count from 1 and must lie within the grid: columns 3 to 5 read indexes 2 to 4.
std::string ObservedRun::WrittenText(int row, int firstColumn, int lastColumn) const {
  std::string text;
  for (int c = firstColumn; c <= lastColumn; ++c) {
    AppendUtf8(text, Cp437ToUnicode(static_cast<uint8_t>(written[row - 1][c - 1])));
  }
  return text;
}

std::string ObservedRun::WrittenRows(int firstRow, int lastRow) const {
  std::string text;
  for (int r = firstRow; r <= lastRow; ++r) text += WrittenText(r, 1, kMaxColumns) + "\n";
  return text;
}

ObservedRun RunObserved(const std::vector<std::string>& args, const std::string* timbrex,
                        const std::string* wavehome, int rows, std::string_view keys) {
  auto run = std::make_shared<ObservedRun>();
  // The grid needs its full size before the run, because CharacterWritten stores by index and does
  // not grow it.
  run->written.assign(kMaxRows, std::string(kMaxColumns, ' '));
  SetPatchEnvironment(timbrex, wavehome);
  StartPcConsole(std::make_unique<WatchingBackend>(run), rows);
  QueueKeys(keys);
  run->exitCode = RunProgramWith(args);
  run->clockAtEnd = HeadlessClockMilliseconds();
  return *run;
}
