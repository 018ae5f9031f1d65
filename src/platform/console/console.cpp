#include "platform/console/console.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "platform/console/backend.h"

namespace {

// Light grey on black: what the PC screen holds after a mode switch, and what we take as the
// user's colours since a terminal's cells cannot be read back.
constexpr uint8_t kLightGreyOnBlack = 0x07;
constexpr uint8_t kBlank = ' ';
constexpr uint8_t kEsc = 27;

// Video memory stands apart from the rest of the model: a fresh state with it inside was built
// whole before it was copied in, 64 KiB on the stack at every start besides the static one's own
// clearing, which cost a run with nothing to do thirty page faults.
std::array<uint8_t, kVideoMemoryBytes> videoMemory;

// The model: the text mode, the cursor, the keyboard buffer and the backend that shows it (and
// the video memory above). Until a backend is handed in, the interface's own one shows nothing
// and reads no key.
struct ConsoleState {
  int columns = 80;
  int rows = 25;
  int cursorColumn = 1;
  int cursorRow = 1;
  uint8_t currentAttribute = kLightGreyOnBlack;
  uint8_t startupAttribute = kLightGreyOnBlack;
  uint16_t currentMode = 3;
  bool breakCheck = true;
  std::deque<uint8_t> keyboardBuffer;
  int idlePolls = 0;
  long inputsTaken = 0;  // keys queued and pointer reports taken by the driver, ever
  std::unique_ptr<ConsoleBackend> backend = std::make_unique<ConsoleBackend>();
  bool stopped = false;
  // The focus (ConsoleSetFocus) and where the cursor stood when it was set; a focus row of 0 is
  // none.
  ConsoleFocus focus;
  int focusCursorColumn = 0;
  int focusCursorRow = 0;
};
ConsoleState state;

ConsoleBackend& Backend() {
  return *state.backend;
}

// The BIOS knows modes 0-3 (colour text) and 7 (monochrome text); the program asks for nothing
// else, and anything else is taken as the usual 80-column colour mode.
uint8_t TextModeNumber(uint16_t mode) {
  const uint8_t low = mode & 0xFF;
  return (low <= 3 || low == 7) ? low : 3;
}

void FillCells(size_t firstByte, size_t endByte, uint8_t attribute) {
  for (size_t i = firstByte; i + 1 < endByte; i += 2) {
    videoMemory[i] = kBlank;
    videoMemory[i + 1] = attribute;
  }
}

size_t CellOffset(int column, int row) {
  return (static_cast<size_t>(row - 1) * state.columns + (column - 1)) * 2;
}

// A mode switch blanks the whole of video memory, not only the visible page.
void ResetGeometry(uint8_t modeNumber, int rowCount, uint8_t attribute) {
  state.focus = ConsoleFocus{};
  state.columns = (modeNumber == 0 || modeNumber == 1) ? 40 : 80;
  state.rows = std::clamp(rowCount, 1, 255);
  state.currentMode = modeNumber + (state.rows > 25 ? 256 : 0);
  FillCells(0, videoMemory.size(), attribute);
  state.cursorColumn = 1;
  state.cursorRow = 1;
}

void ScrollUp() {
  const size_t rowBytes = static_cast<size_t>(state.columns) * 2;
  const size_t pageBytes = rowBytes * state.rows;
  std::memmove(videoMemory.data(), videoMemory.data() + rowBytes, pageBytes - rowBytes);
  FillCells(pageBytes - rowBytes, pageBytes, state.currentAttribute);
  Backend().ScreenReset();
}

// Leaving the bottom row scrolls the screen; the cursor stays on the bottom row.
void NextRow() {
  if (state.cursorRow < state.rows) {
    ++state.cursorRow;
  } else {
    ScrollUp();
  }
}

void WriteByte(uint8_t byte) {
  switch (byte) {
    case 7:
      ConsoleBell();
      return;
    case 8:
      if (state.cursorColumn > 1) --state.cursorColumn;
      return;
    case 10:
      Backend().LineFed();
      NextRow();
      Backend().CursorMoved();
      return;
    case 13:
      state.cursorColumn = 1;
      return;
    default:
      break;
  }
  const size_t offset = CellOffset(state.cursorColumn, state.cursorRow);
  videoMemory[offset] = byte;
  videoMemory[offset + 1] = state.currentAttribute;
  Backend().CharacterWritten(state.cursorColumn, state.cursorRow, byte);
  if (state.cursorColumn < state.columns) {
    ++state.cursorColumn;
    return;
  }
  state.cursorColumn = 1;
  NextRow();
  Backend().CursorMoved();
}

bool IsControlByte(uint8_t byte) {
  return byte == 7 || byte == 8 || byte == 10 || byte == 13;
}

// The bytes that WriteByte would store one at a time without moving to another row: none of the
// controls, and none on the last column, whose byte wraps.
size_t StoreRun(const uint8_t* bytes, size_t count) {
  size_t run = 0;
  const size_t room = static_cast<size_t>(std::max(0, state.columns - state.cursorColumn));
  while (run < count && run < room && !IsControlByte(bytes[run])) ++run;
  if (run == 0) return 0;
  const size_t offset = CellOffset(state.cursorColumn, state.cursorRow);
  for (size_t i = 0; i < run; ++i) {
    videoMemory[offset + 2 * i] = bytes[i];
    videoMemory[offset + 2 * i + 1] = state.currentAttribute;
  }
  Backend().CharactersWritten(state.cursorColumn, state.cursorRow, bytes, run);
  state.cursorColumn += static_cast<int>(run);
  return run;
}

// A backend that shows lines (the stream) takes the text in runs: a status line a patch, byte by
// byte through the hooks, cost more than the rest of the patch's line of the log.
void WriteText(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const bool runs = Backend().TakesRuns();
  for (size_t at = 0; at < text.size();) {
    const size_t stored = runs ? StoreRun(bytes + at, text.size() - at) : 0;
    if (stored > 0) {
      at += stored;
    } else {
      WriteByte(bytes[at++]);
    }
  }
}

void WriteAligned(std::string_view text, int width) {
  if (static_cast<int>(text.size()) < width) {
    WriteText(std::string(static_cast<size_t>(width) - text.size(), static_cast<char>(kBlank)));
  }
  WriteText(text);
}

}  // namespace

uint8_t* VideoMemory() {
  return videoMemory.data();
}
int ConsoleColumns() {
  return state.columns;
}
int ConsoleRows() {
  return state.rows;
}
uint8_t CurrentAttribute() {
  return state.currentAttribute;
}
void SetCurrentAttribute(uint8_t attribute) {
  state.currentAttribute = attribute;
}
uint8_t StartupAttribute() {
  return state.startupAttribute;
}
uint16_t CurrentMode() {
  return state.currentMode;
}

void ResetConsoleState() {
  ConsoleStop();
  state = ConsoleState{};
  videoMemory.fill(0);
}

void ConsoleStart(std::unique_ptr<ConsoleBackend> backend, int rowCount) {
  // The mode set below blanks the whole of video memory.
  ConsoleStop();
  state = ConsoleState{};
  state.backend = std::move(backend);
  ResetGeometry(3, rowCount, state.startupAttribute);
  state.backend->ScreenReset();
}

ConsoleBackend& CurrentConsoleBackend() {
  return Backend();
}

void ConsoleStop() {
  if (state.stopped) return;
  state.stopped = true;
  state.backend->Flush();
  state.backend->Shutdown();
}

void ConsoleExitStep() {
  ConsoleStop();
}

void ConsoleSetMode(uint16_t mode, int rowCount) {
  ResetGeometry(TextModeNumber(mode), rowCount, state.startupAttribute);
  state.currentAttribute = state.startupAttribute;
  Backend().ScreenReset();
}

void ClearScreen() {
  FillCells(0, static_cast<size_t>(state.columns) * state.rows * 2, state.currentAttribute);
  state.cursorColumn = 1;
  state.cursorRow = 1;
  Backend().ScreenReset();
}

void MoveCursor(int column, int row) {
  if (column < 1 || column > state.columns || row < 1 || row > state.rows) return;
  state.cursorColumn = column;
  state.cursorRow = row;
  Backend().CursorMoved();
}

int CursorColumn() {
  return state.cursorColumn;
}
int CursorRow() {
  return state.cursorRow;
}

void SetForeground(int colour) {
  state.currentAttribute = static_cast<uint8_t>((state.currentAttribute & 0x70) | (colour & 0x0F));
}

void SetBackground(int colour) {
  state.currentAttribute =
      static_cast<uint8_t>((state.currentAttribute & 0x8F) | ((colour & 0x07) << 4));
}

void ConsoleWrite(std::string_view text, int width) {
  WriteAligned(text, width);
}

void ConsoleWrite(char character, int width) {
  WriteAligned(std::string_view(&character, 1), width);
}

void ConsoleWriteNumber(long number, int width) {
  WriteAligned(std::to_string(number), width);
}

void ConsoleNewLine() {
  WriteByte(13);
  WriteByte(10);
}

void SetBreakCheck(bool on) {
  state.breakCheck = on;
  Backend().BreakCheckSet(on);
}
bool BreakCheckOn() {
  return state.breakCheck;
}

void ConsoleQueueKey(uint8_t code) {
  state.keyboardBuffer.push_back(code);
  ++state.inputsTaken;
}

void ConsoleNoteInputTaken() {
  ++state.inputsTaken;
}
size_t ConsoleQueuedKeys() {
  return state.keyboardBuffer.size();
}

void ConsoleNoteIdlePoll(bool gotSomething) {
  if (gotSomething) {
    state.idlePolls = 0;
  } else if (state.idlePolls < kIdlePollsBeforeWait) {
    ++state.idlePolls;
  }
}

bool ConsolePollInput() {
  ConsoleBackend& b = Backend();
  bool got = b.PollInput();
  if (!got && state.idlePolls >= kIdlePollsBeforeWait && !b.InputEnded()) {
    const long before = state.inputsTaken;
    b.Flush();
    b.WaitForInput(kIdleWaitMs);
    got = b.PollInput();
    got = got || state.inputsTaken != before;
  }
  ConsoleNoteIdlePoll(got);
  return got;
}

bool KeyWaiting() {
  if (state.keyboardBuffer.empty() && !Backend().InputEnded()) ConsolePollInput();
  if (!state.keyboardBuffer.empty()) {
    ConsoleNoteIdlePoll(true);
    return true;
  }
  return Backend().InputEnded();
}

uint8_t ReadKeyCode() {
  for (;;) {
    if (state.keyboardBuffer.empty()) Backend().PollInput();
    if (!state.keyboardBuffer.empty()) {
      const uint8_t code = state.keyboardBuffer.front();
      state.keyboardBuffer.pop_front();
      ConsoleNoteIdlePoll(true);
      return code;
    }
    // Nothing can hang on a closed input: every key read from then on is Esc.
    if (Backend().InputEnded()) return kEsc;
    Backend().Flush();
    if (!Backend().WaitForInput(-1)) {
      Backend().PollInput();
      if (state.keyboardBuffer.empty()) return kEsc;
    }
  }
}

void UnreadKey(uint8_t code) {
  state.keyboardBuffer.push_front(code);
}

void WaitMilliseconds(int milliseconds) {
  ConsoleFlush();
  if (milliseconds > 0) Backend().Sleep(milliseconds);
}

void ConsoleFlush() {
  Backend().Flush();
}

void ConsoleSetFocus(int row, int firstColumn, int lastColumn) {
  state.focus = {row, firstColumn, lastColumn};
  state.focusCursorColumn = state.cursorColumn;
  state.focusCursorRow = state.cursorRow;
}

bool ConsoleFocusNow(ConsoleFocus& focus) {
  if (state.focus.row < 1 || state.focus.row > state.rows) return false;
  if (state.focus.firstColumn < 1 || state.focus.lastColumn < state.focus.firstColumn) return false;
  if (state.cursorColumn != state.focusCursorColumn || state.cursorRow != state.focusCursorRow) {
    return false;
  }
  focus = state.focus;
  focus.lastColumn = std::min(focus.lastColumn, state.columns);
  return true;
}

void ConsoleRepaint() {
  Backend().Repaint();
}

bool ConsoleWritesLines() {
  return Backend().WritesLines();
}

void ConsoleBell() {
  Backend().Bell();
}
