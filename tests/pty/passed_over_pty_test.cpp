// The real program on a pseudo-terminal: a choice that passes patches over holds its window until
// a key, and what standard error says of them, which is this same terminal, comes out only once
// the terminal is given back, where the menu no longer draws over it.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "pty_session.h"

namespace {

TEST(PassedOverInTheMenu, TheWindowWaitsAndStandardErrorComesAfterTheMenu) {
  TempDir root;
  PatchDirs dirs(root);
  dirs.Inifile('0', "#*Odd names*Factory*Go\nx*..\\secret*_\ny*a\\b*_\n");
  PtySession s({}, {{"TIMBREX", dirs.collection}, {"WAVEHOME", dirs.sound}});
  ASSERT_TRUE(Settled(s, [&] { return s.ScreenContains("X - Exit"); })) << s.Screen();
  s.Send("0");
  ASSERT_TRUE(Settled(s, [&] { return s.ScreenContains("1 - Go"); })) << s.Screen();
  s.Send("1");
  ASSERT_TRUE(Settled(s, [&] { return s.ScreenContains("2 patches not changed: press a key"); }))
      << s.Screen();
  // The window stays: the main menu is not drawn over it before the key.
  s.WaitQuiet(200);
  EXPECT_TRUE(s.ScreenContains("2 patches not changed: press a key")) << s.Screen();
  EXPECT_FALSE(s.ScreenContains("passed over")) << s.Screen();
  s.Send("z");
  ASSERT_TRUE(Settled(s, [&] { return !s.ScreenContains("not changed"); })) << s.Screen();
  EXPECT_FALSE(s.exited) << "the key after the wait is not a menu key";
  s.Send("x");
  ASSERT_TRUE(s.WaitExit());
  EXPECT_EQ(ExitCodeOf(s.status), 0);

  const std::string first = "tlmenu: tonedex/0pats.ini:2: unsafe name ..\\secret, passed over";
  const std::string second = "tlmenu: tonedex/0pats.ini:3: unsafe name a\\b, passed over";
  const size_t left = s.output.rfind("\x1b[?1049l");
  ASSERT_NE(left, std::string::npos);
  EXPECT_NE(s.output.find(first + "\r\n" + second + "\r\n", left), std::string::npos)
      << "after the terminal is given back, each line at the left edge";
  EXPECT_EQ(s.output.find(first), s.output.find(first, left)) << "and not before";
  EXPECT_TRUE(s.ScreenContains(first)) << s.Screen();
}

// A menu ended from outside while such lines are held still writes them once the terminal is
// given back, before the signal ends the program.
TEST(PassedOverInTheMenu, HeldLinesComeOutWhenASignalEndsTheMenu) {
  TempDir root;
  PatchDirs dirs(root);
  dirs.Inifile('0', "#*Odd names*Factory*Go\nx*..\\secret*_\n");
  PtySession s({}, {{"TIMBREX", dirs.collection}, {"WAVEHOME", dirs.sound}});
  ASSERT_TRUE(Settled(s, [&] { return s.ScreenContains("X - Exit"); })) << s.Screen();
  s.Send("01");
  ASSERT_TRUE(Settled(s, [&] { return s.ScreenContains("1 patch not changed: press a key"); }))
      << s.Screen();
  kill(s.pid, SIGTERM);
  ASSERT_TRUE(s.WaitExit());
  EXPECT_TRUE(WIFSIGNALED(s.status) && WTERMSIG(s.status) == SIGTERM) << s.status;
  const std::string line = "tlmenu: tonedex/0pats.ini:2: unsafe name ..\\secret, passed over";
  const size_t left = s.output.rfind("\x1b[?1049l");
  ASSERT_NE(left, std::string::npos);
  EXPECT_NE(s.output.find(line, left), std::string::npos) << s.output.substr(left);
  EXPECT_EQ(s.output.find(line), s.output.find(line, left));
}

}  // namespace
