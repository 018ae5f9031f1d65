// The console on plain streams, for runs whose standard input or output is not a terminal: what
// the console shows comes out as lines of text, and keys are read as bytes. No escape sequence and
// no control byte is ever written, so `tlmenu S > log` gives a readable log.
#pragma once

#include <string>
#include <vector>

#include "platform/console/backend.h"
#include "platform/terminal/key_decoder.h"

// How characters above ASCII come out: UTF-8 when the locale's character set is UTF-8, otherwise
// the ASCII stand-ins the terminal uses too.
enum class StreamCharset { kFromLocale, kUtf8, kAscii };

// True when the character set of the locale (LC_CTYPE from the environment) is UTF-8.
bool LocaleCharsetIsUtf8();

class StreamBackend : public ConsoleBackend {
 public:
  // Reads keys from inputFd and writes lines to outputFd (the process's standard streams in a
  // real run; tests pass pipes). Ignores SIGPIPE, so that a closed reader only drops output.
  explicit StreamBackend(int inputFd = 0, int outputFd = 1,
                         StreamCharset charset = StreamCharset::kFromLocale);

  const char* Name() const override { return "stream"; }
  // The characters written since the last line came out form the pending line, placed by their
  // columns. It comes out, trailing blanks dropped, when the cursor moves (MoveCursor, a wrap),
  // before a pause and at the end; a line feed always ends a line, even an empty one.
  void CharacterWritten(int column, int row, uint8_t character) override;
  void CursorMoved() override;
  void LineFed() override;
  void ScreenReset() override;
  void Flush() override;
  bool PollInput() override;
  bool WaitForInput(int timeoutMs) override;
  bool InputEnded() const override { return ended_; }
  bool WritesLines() const override { return true; }
  void Shutdown() override { EmitPending(false); }

 private:
  void EmitPending(bool evenWhenEmpty);
  void WriteOut(const std::string& text);
  // Reads once what the input holds; false when nothing was there.
  bool ReadAvailable();
  bool DeliverDecoded();
  void EndOfInput();

  int inputFd_;
  int outputFd_;
  bool utf8_;
  bool outputBroken_ = false;
  bool ended_ = false;
  // The pending line: bytes by column from 1, 0 where nothing was written.
  std::vector<int> pending_;
  int pendingRow_ = 0;
  KeyDecoder decoder_;
  std::vector<uint8_t> keys_;
  std::vector<PointerReport> pointerReports_;
};
