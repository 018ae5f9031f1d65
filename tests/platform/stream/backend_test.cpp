// The console on plain streams: what the screen shows comes out as lines, keys come in as bytes.
#include "platform/stream/backend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console/backend.h"
#include "platform/console/console.h"
#include "platform/console/headless.h"
#include "platform/console/pc_codes.h"
#include "platform/console/pc_start.h"
#include "platform/start/start.h"
#include "platform/text/cp437.h"
#include "support/table.h"

namespace {

// A stream console on two pipes: the test writes the input and reads what came out.
class StreamConsole {
 public:
  explicit StreamConsole(StreamCharset charset) {
    EXPECT_EQ(pipe(input_), 0);
    EXPECT_EQ(pipe2(output_, O_NONBLOCK), 0);
    StartPcConsole(std::make_unique<StreamBackend>(input_[0], output_[1], charset), 25);
  }
  ~StreamConsole() {
    HeadlessStart(25);
    for (int fd : {input_[0], input_[1], output_[0], output_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(input_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseInput() {
    close(input_[1]);
    input_[1] = -1;
  }
  std::string Output() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(output_[0], buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }

 private:
  int input_[2] = {-1, -1};
  int output_[2] = {-1, -1};
};

TEST(StreamOutput, WhatTheScreenShowsComesOutAsLines) {
  struct Case {
    const char* name;
    void (*draw)();
    const char* lines;
  };
  const Case cases[] = {
      {"a line end after text, and an empty line",
       [] {
         ConsoleWrite("ERROR.");
         ConsoleNewLine();
         ConsoleNewLine();
       },
       "ERROR.\n\n"},
      {"moving the cursor ends the pending line",
       [] {
         MoveCursor(10, 10);
         ConsoleWrite("first");
         MoveCursor(12, 12);
         ConsoleWrite("second");
         MoveCursor(10, 14);
       },
       "first\nsecond\n"},
      {"a move with nothing written gives nothing",
       [] {
         MoveCursor(1, 1);
         MoveCursor(5, 5);
       },
       ""},
      {"trailing blanks are dropped, leading ones kept",
       [] {
         ConsoleWrite("7", 3);
         ConsoleWrite("   ");
         ConsoleFlush();
       },
       "  7\n"},
      {"a line of blanks is an empty line",
       [] {
         ConsoleWrite("    ");
         MoveCursor(1, 2);
       },
       "\n"},
      {"bytes 0 and 255 are blanks as on the screen",
       [] {
         ConsoleWrite(
             std::string("a\xFF"
                         "b\0\xFF",
                         5));
         ConsoleFlush();
       },
       "a b\n"},
      {"a wrap ends the line",
       [] {
         MoveCursor(78, 3);
         ConsoleWrite("abcd");
         ConsoleFlush();
       },
       "abc\nd\n"},
      {"a pause ends the line",
       [] {
         ConsoleWrite("wait");
         WaitMilliseconds(0);
         ConsoleWrite("ed");
         WaitMilliseconds(0);
       },
       "wait\ned\n"},
      {"a carriage return writes over the line",
       [] {
         ConsoleWrite("abc\rX");
         ConsoleFlush();
       },
       "Xbc\n"},
      {"the bell and a backspace write no byte",
       [] {
         ConsoleWrite("a\ab\bc");
         ConsoleFlush();
       },
       "ac\n"},
      {"a clear ends the line",
       [] {
         ConsoleWrite("before");
         ClearScreen();
         ConsoleWrite("after");
         ConsoleStop();
       },
       "before\nafter\n"},
      // A highlight moved on or off a row paints its characters again in other colours.
      {"a row painted again in other colours comes out once",
       [] {
         for (const int background : {kBlue, kLightGrey, kBlue, kLightGrey}) {
           SetBackground(background);
           MoveCursor(1, 3);
           ConsoleWrite(" 0 - Pianos ");
         }
         SetBackground(kBlue);
         MoveCursor(2, 3);
         ConsoleWrite("0 - Pi");
         ConsoleFlush();
       },
       " 0 - Pianos\n"},
      {"a row in two parts painted again in other colours comes out once",
       [] {
         for (const int background : {kBlue, kLightGrey}) {
           SetBackground(background);
           MoveCursor(1, 3);
           ConsoleWrite("left");
           MoveCursor(40, 3);
           ConsoleWrite("right");
         }
         ConsoleFlush();
       },
       "left\nright\n"},
      // The status line says the same thing twice for two patches kept for the same reason.
      {"a row written again as it stood, or with a character changed, comes out again",
       [] {
         for (const char* status : {"Kept A: in use", "Kept A: in use", "Kept B: in use"}) {
           MoveCursor(1, 3);
           ConsoleWrite(status);
         }
         ConsoleFlush();
       },
       "Kept A: in use\nKept A: in use\nKept B: in use\n"},
      {"after a clear or a scroll, the same line in other colours comes out again",
       [] {
         MoveCursor(1, 3);
         ConsoleWrite("menu");
         ClearScreen();
         SetBackground(kLightGrey);
         MoveCursor(1, 3);
         ConsoleWrite("menu");
         MoveCursor(1, 25);
         ConsoleWrite("same");
         ConsoleNewLine();
         SetBackground(kBlue);
         ConsoleWrite("same");
         ConsoleNewLine();
       },
       "menu\nmenu\nsame\nsame\n"},
      {"the end gives the rest",
       [] {
         MoveCursor(30, 25);
         ConsoleWrite("last");
         ConsoleStop();
         ConsoleStop();
       },
       "last\n"},
  };
  ForEachCase(cases, [&](const Case& c) {
    StreamConsole console(StreamCharset::kUtf8);
    c.draw();
    EXPECT_EQ(console.Output(), c.lines);
  });
}

// The stream takes text in runs of a row, the headless console a character at a time: the screen
// behind the lines (which a saved screen and the status line's tests read) must not differ.
TEST(StreamOutput, TheScreenBehindTheLinesIsTheOneWrittenByteByByte) {
  const auto draw = [] {
    SetBackground(kBlue);
    MoveCursor(75, 3);
    ConsoleWrite("wrapping");  // past the last column, onto the next row
    SetForeground(kYellow);
    ConsoleWrite("7", 4);
    ConsoleWrite("ab\rX\bY\a");
    MoveCursor(70, 25);
    ConsoleWrite("the bottom row scrolls");
    ConsoleWrite(std::string("\xC9\xCD\0\xFF", 4));
  };
  const auto screen = [] {
    return ScreenText() + ScreenAttributes() + std::to_string(CursorColumn()) + "," +
           std::to_string(CursorRow());
  };
  HeadlessStart(25);
  draw();
  const std::string byteByByte = screen();
  StreamConsole console(StreamCharset::kUtf8);
  draw();
  EXPECT_EQ(screen(), byteByByte);
}

TEST(StreamOutput, FrameCharactersFollowTheCharacterSet) {
  // The top of the progress window, and the glyphs of bytes that a terminal would take as
  // control characters.
  const std::string frame = "\xC9\xCD\xAE PROCESSING \xAF\xBB";
  const std::string controls = "\x01\x1B\x7F";
  std::string ascii;
  for (char c : frame + controls) {
    const auto byte = static_cast<uint8_t>(c);
    ascii += (byte >= 32 && byte < 127) ? c : Cp437AsciiStandIn(byte);
  }
  struct Case {
    StreamCharset charset;
    std::string line;
  };
  const Case cases[] = {{StreamCharset::kUtf8, "╔═« PROCESSING »╗☺←⌂\n"},
                        {StreamCharset::kAscii, ascii + "\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    StreamConsole console(c.charset);
    ConsoleWrite(frame + controls);
    ConsoleFlush();
    const std::string out = console.Output();
    EXPECT_EQ(out, c.line);
    for (char ch : out) EXPECT_TRUE(ch == '\n' || static_cast<uint8_t>(ch) >= 32) << int(ch);
  }
}

TEST(StreamOutput, TheLocaleDecidesTheCharacterSet) {
  const char* saved = std::getenv("LC_ALL");
  const std::string savedValue = saved ? saved : "";
  setenv("LC_ALL", "C", 1);
  EXPECT_FALSE(LocaleCharsetIsUtf8());
  {
    StreamConsole console(StreamCharset::kFromLocale);
    ConsoleWrite("\xCD");
    ConsoleFlush();
    EXPECT_EQ(console.Output(), std::string(1, Cp437AsciiStandIn(0xCD)) + "\n");
  }
  if (saved) {
    setenv("LC_ALL", savedValue.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
  setlocale(LC_CTYPE, "C");
}

TEST(StreamInput, BytesBecomeKeysAndTheEndOfInputIsEscForever) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> keys;  // read after the input has closed
  };
  const Case cases[] = {
      {"characters", "s1x", {'s', '1', 'x', 27, 27}},
      {"Enter and cursor keys", "\r\x1b[A\x1b[B", {13, 0, 72, 0, 80, 27}},
      {"a lone Esc at the end", "\x1b", {27, 27}},
      {"nothing at all", "", {27, 27}},
  };
  ForEachCase(cases, [&](const Case& c) {
    StreamConsole console(StreamCharset::kUtf8);
    console.Type(c.bytes);
    console.CloseInput();
    std::vector<int> keys;
    for (size_t i = 0; i < c.keys.size(); ++i) {
      EXPECT_TRUE(KeyWaiting());
      keys.push_back(ReadKeyCode());
    }
    EXPECT_EQ(keys, c.keys);
  });
}

TEST(StreamInput, KeysArriveWhileTheInputStaysOpen) {
  StreamConsole console(StreamCharset::kUtf8);
  EXPECT_FALSE(KeyWaiting());
  console.Type("ab");
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(ReadKeyCode(), 'a');
  EXPECT_EQ(ReadKeyCode(), 'b');
  EXPECT_FALSE(KeyWaiting());
  // A key read with nothing there waits for it; closing the input ends the wait with Esc.
  console.Type("q");
  EXPECT_EQ(ReadKeyCode(), 'q');
  console.CloseInput();
  EXPECT_EQ(ReadKeyCode(), 27);
  EXPECT_TRUE(KeyWaiting());
}

// An Esc read alone may begin a key's sequence; once its delay has run out, a wait on the input
// ends with it as a key, rather than going on until its own time is up.
TEST(StreamInput, AWaitEndsWithALoneEscOnceItsDelayHasRunOut) {
  StreamConsole console(StreamCharset::kUtf8);
  console.Type("\x1b");
  ConsoleBackend& backend = CurrentConsoleBackend();
  EXPECT_TRUE(backend.PollInput());
  EXPECT_EQ(ConsoleQueuedKeys(), 0u) << "held for the rest of a sequence";
  EXPECT_TRUE(backend.WaitForInput(5000));
  EXPECT_EQ(ConsoleQueuedKeys(), 1u);
  EXPECT_EQ(ReadKeyCode(), 27);
}

TEST(StreamBackendChoice, AStreamUnlessBothEndsAreATerminal) {
  const char* saved = std::getenv("TERM");
  const std::string savedValue = saved ? saved : "";
  // A dumb terminal gets the stream even on a terminal; so does a run without TERM.
  for (const char* term : {"dumb", ""}) {
    setenv("TERM", term, 1);
    std::unique_ptr<ConsoleBackend> backend = PickConsoleBackend();
    EXPECT_STREQ(backend->Name(), "stream");
  }
  if (saved) {
    setenv("TERM", savedValue.c_str(), 1);
  } else {
    unsetenv("TERM");
  }
}

}  // namespace
