// The real program on a pseudo-terminal: the keys that act on the terminal itself (repaint, stop,
// Ctrl+C), a terminal without an alternate screen, one that can show only plain lines, text
// written before the screen is taken, and a view taller than the terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pty_session.h"

namespace {

class TerminalControl : public testing::Test {
 protected:
  TerminalControl() { MakeDemoCollection(dir.path()); }
  std::map<std::string, std::string> Env(std::map<std::string, std::string> extra = {}) const {
    return DemoEnvironment(dir.path(), extra);
  }
  std::string Midi() const { return dir.path() + "/wavehome/midi"; }
  // The installed patches and their backups, name and contents.
  std::map<std::string, std::string> Patches() const {
    std::map<std::string, std::string> patches;
    for (const std::string& name : ListDir(Midi())) {
      if (name != "backup") patches[name] = ReadFile(Midi() + "/" + name);
    }
    for (const std::string& name : ListDir(Midi() + "/backup")) {
      patches["backup/" + name] = ReadFile(Midi() + "/backup/" + name);
    }
    return patches;
  }
  TempDir dir;
};

bool MenuShown(const PtySession& s) {
  return s.ScreenContains(kMainMenuTopLine) && s.ScreenContains("X - Exit");
}

bool Cooked(const termios& t) {
  return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG);
}
bool Raw(const termios& t) {
  return !(t.c_lflag & ICANON) && !(t.c_lflag & ECHO);
}

// Text that another program writes to the terminal, at its cursor.
void WriteFromOutside(PtySession& s, const std::string& text) {
  ASSERT_EQ(write(s.slave, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// The frames carry only what changed, so junk from elsewhere stays until the screen is repainted
// whole: F1 or Ctrl+L in the main menu, the same keys in a submenu.
TEST_F(TerminalControl, RepaintKeysWipeWhatOthersWrote) {
  struct Case {
    const char* name;
    std::string open;  // keys that open a submenu first, if any
    std::string key;
  };
  const std::vector<Case> cases = {
      {"F1", "", "\x1bOP"},
      {"Ctrl+L", "", "\x0c"},
      {"Ctrl+L in a submenu", "0", "\x0c"},
      {"F1 in a submenu", "0", "\x1bOP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession s({}, Env());
    ASSERT_TRUE(Settled(s, [&] { return MenuShown(s); })) << s.Screen();
    s.Send(c.open);
    if (!c.open.empty()) {
      ASSERT_TRUE(Settled(s, [&] { return s.ScreenContains("0 - Original patches"); }));
    }
    WriteFromOutside(s, "\x1b[2;40H@@JUNK@@\x1b[20;3H@@JUNK@@");
    ASSERT_TRUE(Settled(s, [&] { return s.ScreenContains("@@JUNK@@"); }));
    s.Send("\x1b[B");  // a frame that changes something else leaves the junk standing
    s.WaitQuiet(100);
    ASSERT_TRUE(s.ScreenContains("@@JUNK@@"));
    s.Send(c.key);
    EXPECT_TRUE(Settled(s, [&] { return !s.ScreenContains("@@JUNK@@") && MenuShown(s); }))
        << s.Screen();
    if (!c.open.empty()) {
      EXPECT_TRUE(s.ScreenContains("0 - Original patches")) << "still open";
    }
  }
}

// In the menu Ctrl+Z stops the program as it stops any other (the terminal given back, the screen
// drawn anew on the continue), and Ctrl+C is a key that does nothing. (A process group without a
// shell is never really stopped, so the continue follows at once.)
TEST_F(TerminalControl, CtrlZStopsTheMenuAndCtrlCIsAKey) {
  PtySession s({}, Env());
  ASSERT_TRUE(Settled(s, [&] { return MenuShown(s); })) << s.Screen();
  s.Send("\x03");
  s.WaitQuiet(100);
  EXPECT_FALSE(s.exited) << "Ctrl+C does not end the menu";
  const size_t before = s.output.size();
  s.Send("\x1a");
  ASSERT_TRUE(Settled(s, [&] {
    const std::string after = s.output.substr(before);
    const size_t left = after.find("\x1b[?1049l");
    return left != std::string::npos && after.find("\x1b[?1049h", left) != std::string::npos &&
           MenuShown(s);
  })) << s.Screen();
  EXPECT_TRUE(Raw(s.TerminalModes()));
  s.Send("x");
  ASSERT_TRUE(s.WaitExit());
  EXPECT_EQ(ExitCodeOf(s.status), 0);
}

// A command-line run in a terminal ends on Ctrl+C, as on SIGINT or SIGTERM from outside. Another
// run holds the lock, so this one waits with its window up, its patches untouched, until the key
// comes; it then gives the terminal back and ends by the signal.
TEST_F(TerminalControl, ACommandLineRunEndsOnCtrlC) {
  struct Case {
    const char* name;
    int signal;  // 0: Ctrl+C typed
    int exitCode;
  };
  const Case cases[] = {
      {"Ctrl+C", 0, 128 + SIGINT},
      {"SIGINT", SIGINT, 128 + SIGINT},
      {"SIGTERM", SIGTERM, 128 + SIGTERM},
  };
  MakeDirs(Midi() + "/backup");
  const std::map<std::string, std::string> before = Patches();
  const int lock = open((Midi() + "/backup").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession s({"S"}, Env());
    ASSERT_TRUE(Settled(s, [&] { return s.ScreenContains("PROCESSING PATCH FILES"); }))
        << s.Screen();
    if (c.signal == 0) {
      s.Send("\x03");
    } else {
      kill(s.pid, c.signal);
    }
    ASSERT_TRUE(s.WaitExit()) << s.Screen();
    EXPECT_EQ(ExitCodeOf(s.status), c.exitCode);
    EXPECT_TRUE(WIFSIGNALED(s.status)) << "ended by the signal itself";
    EXPECT_FALSE(s.alternateScreen);
    EXPECT_TRUE(Cooked(s.TerminalModes()));
    EXPECT_EQ(Patches(), before);
  }
  close(lock);
}

// Without an alternate screen the menu stays standing when the program ends; the cursor goes
// below it, so the shell's prompt does not land inside it.
TEST_F(TerminalControl, WithoutAnAlternateScreenTheCursorEndsBelowTheMenu) {
  for (const std::string& args : {std::string(), std::string("S")}) {
    SCOPED_TRACE(args.empty() ? "the menu" : "tlmenu S");
    PtySession s(args.empty() ? std::vector<std::string>{} : std::vector<std::string>{args}, Env(),
                 80, 30, nullptr, false);
    if (args.empty()) {
      ASSERT_TRUE(Settled(s, [&] { return MenuShown(s); })) << s.Screen();
      s.Send("x");
    }
    ASSERT_TRUE(s.WaitExit());
    int lastUsed = 0;
    for (int row = 1; row <= s.rows; ++row) {
      if (s.Row(row).find_first_not_of(' ') != std::string::npos) lastUsed = row;
    }
    ASSERT_GT(lastUsed, 0) << "the program's screen is left standing";
    EXPECT_GT(s.CursorRow(), lastUsed) << s.Screen();
    EXPECT_EQ(s.CursorColumn(), 1);
  }
}

// A terminal that can show only plain text still reads each key as it is typed, not echoed and
// without waiting for Enter, and gets no escape sequence at all.
TEST_F(TerminalControl, ADumbTerminalReadsKeysAtOnceAndGetsPlainLines) {
  for (const std::string term : {"dumb", ""}) {
    SCOPED_TRACE("TERM '" + term + "'");
    PtySession s({}, Env({{"TERM", term}}));
    ASSERT_TRUE(Settled(s, [&] { return s.ScreenContains("X - Exit"); })) << s.Screen();
    EXPECT_TRUE(Raw(s.TerminalModes()));
    const size_t before = s.output.size();
    s.Send("x");
    ASSERT_TRUE(s.WaitExit()) << s.Screen();
    EXPECT_EQ(ExitCodeOf(s.status), 0);
    EXPECT_TRUE(Cooked(s.TerminalModes()));
    EXPECT_EQ(s.output.find('\x1b'), std::string::npos);
    EXPECT_EQ(s.output.substr(before), "") << "nothing echoed, nothing written at the end";
  }
}

// Plain lines cannot show the highlight, so a row painted again as it comes or goes is not
// written again: the menu's first row stands once before the submenu it opens.
TEST_F(TerminalControl, ADumbTerminalGetsEachMenuRowOncePerDrawing) {
  PtySession s({}, Env({{"TERM", "dumb"}}));
  ASSERT_TRUE(Settled(s, [&] { return s.ScreenContains("X - Exit"); })) << s.Screen();
  s.Send("0");
  ASSERT_TRUE(Settled(s, [&] { return s.ScreenContains("3 - Game pianos"); })) << s.Screen();
  size_t rows = 0;
  for (size_t at = s.output.find("0 - Pianos"); at != std::string::npos;
       at = s.output.find("0 - Pianos", at + 1)) {
    ++rows;
  }
  EXPECT_EQ(rows, 1u) << s.output;
  EXPECT_EQ(s.output.find("0 - Original patches"), s.output.rfind("0 - Original patches"))
      << s.output;
}

// The menu with its output in a pipe (tlmenu | cat) still reads each key as it is typed at the
// terminal: held until Enter and echoed, the Enter would choose the highlighted row.
TEST_F(TerminalControl, TheMenuWithItsOutputInAPipeReadsKeysAtOnce) {
  PtySession s({"-c", "\"$0\" | cat", TLMENU_BINARY}, Env(), 80, 30, "/bin/sh");
  ASSERT_TRUE(Settled(s, [&] { return s.ScreenContains("X - Exit"); })) << s.Screen();
  EXPECT_TRUE(Raw(s.TerminalModes()));
  s.Send("x");
  ASSERT_TRUE(s.WaitExit(5000)) << s.Screen();
  EXPECT_EQ(ExitCodeOf(s.status), 0);
  EXPECT_TRUE(Cooked(s.TerminalModes()));
}

// What is written before the screen is taken starts at the cursor, after whatever the shell left
// unfinished on its line, as DOS wrote it.
TEST_F(TerminalControl, TextBeforeTheScreenStartsAtTheCursor) {
  PtySession s({"-c", std::string("printf abcdefghijklmnop; exec ") + TLMENU_BINARY},
               Env({{"TIMBREX", ""}}), 80, 30, "/bin/sh");
  ASSERT_TRUE(s.WaitExit());
  EXPECT_EQ(ExitCodeOf(s.status), 1);
  EXPECT_EQ(s.Row(1, 1, 23), "abcdefghijklmnopERROR. ");
  EXPECT_EQ(s.Row(2, 1, 21), "You must have environ");
}

// A main menu taller than the terminal: the view follows the cursor down, and every full redraw
// (F1) brings it back to the top, title rows and all, when the cursor fits there.
TEST_F(TerminalControl, AFullRedrawShowsTheTitleRowsAgain) {
  const std::string keys = "0123456789ABCDEFGHIJ";
  for (size_t i = 0; i < keys.size(); ++i) {
    WriteFile(dir.path() + "/timbrex/tonedex/" + keys[i] + "pats.ini",
              "#*Menu " + std::to_string(i + 1) + "*Originals\r\nA*acpiano*_\r\n");
  }
  PtySession s({}, Env(), 80, 25);
  ASSERT_TRUE(Settled(s, [&] { return s.Row(2, 1, 33) == kMainMenuTopLine; })) << s.Screen();
  for (int i = 0; i < 30; ++i) s.Send("\x1b[B");
  ASSERT_TRUE(Settled(s, [&] {
    return s.ScreenContains("X - Exit") && !s.ScreenContains(kMainMenuTopLine);
  })) << s.Screen();
  for (int i = 0; i < 30; ++i) s.Send("\x1b[A");
  ASSERT_TRUE(Settled(s, [&] { return s.Row(1, 1, 14) == "║ 0 - Menu 1  "; })) << s.Screen();
  s.Send("\x1bOP");
  EXPECT_TRUE(Settled(s, [&] { return s.Row(2, 1, 33) == kMainMenuTopLine; })) << s.Screen();
  EXPECT_EQ(s.Row(4, 1, 14), "║ 0 - Menu 1  ");
}

}  // namespace
