// The console on plain streams, for runs whose standard input or output is not a terminal: what
// the console shows comes out as lines of text, and keys are read as bytes. No escape sequence and
// no control byte is ever written, so `tlmenu S > log` gives a readable log.
#pragma once

#include <string>

#include "platform/console/backend.h"
#include "platform/terminal/key_input.h"
#include "platform/terminal/plain_line.h"

// How characters above ASCII come out: UTF-8 when the locale's character set is UTF-8, otherwise
// the ASCII stand-ins the terminal uses too.
enum class StreamCharset { kFromLocale, kUtf8, kAscii };

class StreamBackend : public ConsoleBackend {
 public:
  // Reads keys from inputFd and writes lines to outputFd (the process's standard streams in a
  // real run; tests pass pipes). Ignores SIGPIPE, so that a closed reader only drops output.
  explicit StreamBackend(int inputFd = 0, int outputFd = 1,
                         StreamCharset charset = StreamCharset::kFromLocale);

  const char* Name() const override { return "stream"; }
  // The characters written since the last line came out form the pending line, placed by their
  // columns. It comes out, trailing blanks dropped, when the cursor moves (MoveCursor, a wrap),
  // before a pause and at the end; a line feed always ends a line, even an empty one. A row
  // painted again in other colours only (its highlight) does not come out again (PlainLog).
  void CharacterWritten(int column, int row, uint8_t character) override;
  bool TakesRuns() const override { return true; }
  void CharactersWritten(int column, int row, const uint8_t* characters, size_t count) override;
  void CursorMoved() override;
  void LineFed() override;
  void ScreenReset() override;
  void Flush() override;
  bool PollInput() override;
  bool WaitForInput(int timeoutMs) override;
  bool InputEnded() const override { return input_.ended; }
  bool WritesLines() const override { return true; }
  void Sleep(int milliseconds) override;
  long NowMilliseconds() override { return MonotonicMilliseconds(); }
  void Shutdown() override { EmitPending(false); }

 protected:
  KeyInput& Input() { return input_; }

 private:
  void EmitPending(bool evenWhenEmpty);
  void WriteOut(const std::string& text);
  bool DeliverDecoded();

  int outputFd_;
  bool utf8_;
  bool outputBroken_ = false;
  PlainLine pending_;
  PlainLog log_;
  KeyInput input_;
};
