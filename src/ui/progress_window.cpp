#include "ui/progress_window.h"

#include <string>
#include <string_view>

#include "core/exit_status.h"
#include "core/names.h"
#include "platform/console/console.h"
#include "platform/console/pc_codes.h"
#include "platform/text/cp437.h"

namespace {

constexpr int kBoxColumn = 10;
constexpr int kBoxTopRow = 10;
constexpr int kInnerWidth = 38;

constexpr int kStatusColumn = 12;
constexpr int kStatusRow = 12;
// From column 12 to the last column inside the frame.
constexpr size_t kStatusWidth = 37;
constexpr int kNameWidth = 10;

std::string BoxRow(int index) {
  if (index == 0) {
    return kTopLeft + std::string(6, kHorizontal) + kTitleLeft + " PROCESSING PATCH FILES " +
           kTitleRight + std::string(6, kHorizontal) + kTopRight;
  }
  if (index == 4) return kBottomLeft + std::string(kInnerWidth, kHorizontal) + kBottomRight;
  return kVertical + std::string(kInnerWidth, ' ') + kVertical;
}

// Our own status texts stay inside the window and cover whatever line stood there before.
void WriteStatusLine(std::string text) {
  text.resize(kStatusWidth, ' ');
  MoveCursor(kStatusColumn, kStatusRow);
  ConsoleWrite(text);
}

class Window : public ProgressView {
 public:
  // The wait for another run's lock can be long; the window shows meanwhile.
  void OperationBegan() override {
    ShowProcessingBox();
    ConsoleFlush();
  }

  void WaitingForLock(long holder) override {
    const std::string pid = holder > 0 ? " (pid " + std::to_string(holder) + ")" : "";
    WriteStatusLine("Waiting for another run" + pid);
    ConsoleFlush();
  }

  // The names go to the console as the old program wrote them, but for their control bytes: the
  // teletype acts on a line feed or a backspace in a name (a backup of any name can be made
  // beside the patches), which would break the window and forge a line of the log. Those are
  // shown escaped. The line is out before the first change (the link, the copy, the flushes and
  // the rename may take long: a patch of gigabytes, a slow disk).
  void Copying(std::string_view sourceName, std::string_view installedName) override {
    MoveCursor(kStatusColumn, kStatusRow);
    ConsoleWrite("Copying: ");
    ConsoleWrite(ControlsEscaped(UpperCaseName(FileNamePart(sourceName))), kNameWidth);
    ConsoleWrite("  ->");
    ConsoleWrite(ControlsEscaped(UpperCaseName(installedName)), kNameWidth);
    ConsoleWrite("  ");
    ConsoleFlush();
  }

  void Restoring(std::string_view name) override {
    MoveCursor(kStatusColumn, kStatusRow);
    ConsoleWrite("Restoring: ");
    ConsoleWrite(ControlsEscaped(UpperCaseName(name)), kNameWidth);
    ConsoleWrite("                ");
    ConsoleFlush();
  }

  void PassedOver(std::string_view status) override {
    WriteStatusLine(ControlsEscaped(std::string(status)));
  }

  // The old short message, for two seconds; standard error has said where it looked and why.
  void InifileMissing(char key) override {
    MoveCursor(kStatusColumn, kStatusRow);
    SetForeground(kRed);
    SetBackground(kBlue);
    ConsoleWrite("ERROR: Inifile ");
    ConsoleWrite(key);
    ConsoleWrite("pats.ini not found !");
    WaitMilliseconds(2000);
  }

  void OperationEnded() override { SetBackground(kBlack); }
};

}  // namespace

ProgressView& ProgressWindow() {
  static Window window;
  return window;
}

void ShowProcessingBox() {
  SetForeground(kWhite);
  SetBackground(kBlue);
  for (int i = 0; i < 5; ++i) {
    MoveCursor(kBoxColumn, kBoxTopRow + i);
    ConsoleWrite(BoxRow(i));
  }
}

void ConfirmPassedOverSince(int passedOverBefore) {
  const int count = PassedOverInRun() - passedOverBefore;
  if (count <= 0 || ConsoleWritesLines()) return;
  std::string text = std::to_string(count) + (count == 1 ? " patch" : " patches");
  text += " not changed: press a key";
  SetForeground(kWhite);
  SetBackground(kBlue);
  MoveCursor(kBoxColumn + 2, kBoxTopRow + 3);
  ConsoleWrite(text);
  if (ReadKeyCode() == 0) ReadKeyCode();
  SetBackground(kBlack);
}
