// The real program on a pseudo-terminal, read by libvterm: what the user sees and what the keys,
// the mouse, a resize and every way of ending do to the terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <string>
#include <vector>

#include "pty_session.h"

namespace {

// The demo collection has three menus: Pianos (key 0), Organs & Strings (1) and Drums and
// percussion (2). Main-menu row r stands on line r + 3; S, P, Q, R on lines 7 to 10, Exit on 12.
constexpr int kDemoMenus = 3;
int MainLine(int row) {
  return row + 3;
}
constexpr int kExitLine = kDemoMenus + 9;

class TerminalRun : public testing::Test {
 protected:
  TerminalRun() { MakeDemoCollection(dir.path()); }
  std::map<std::string, std::string> Env(std::map<std::string, std::string> extra = {}) const {
    return DemoEnvironment(dir.path(), extra);
  }
  TempDir dir;
};

// Light grey behind, as a palette colour or in 24 bits, or reverse video without colours.
bool IsBar(const ScreenCell& cell) {
  return cell.background == 7 || cell.background == (ScreenCell::kRgb | 0xAAAAAA) || cell.reverse;
}

// The line of the main menu whose bar is lit (0 when none is).
int LitMainLine(const PtySession& s, int lastLine = 0) {
  if (lastLine == 0) lastLine = s.rows;
  for (int line = 4; line <= lastLine; ++line) {
    const std::string side = s.Cell(1, line).text;
    if ((side == "║" || side == "|") && IsBar(s.Cell(4, line))) return line;
  }
  return 0;
}

// Menu m's submenu box: its top line is line m + 3 and its right corner in column 70.
bool SubmenuOpen(const PtySession& s, int menu) {
  return s.Cell(70, menu + 3).text == "╗";
}
// The lit choice of an open submenu of menu m (choice r stands on line m + 4 + r).
int LitChoice(const PtySession& s, int menu) {
  for (int r = 1; r <= 12; ++r) {
    const int line = menu + 4 + r;
    if (line <= s.rows && s.Cell(20, line).text == "║" && IsBar(s.Cell(23, line))) return r;
  }
  return 0;
}

bool MainMenuShown(const PtySession& s) {
  return s.alternateScreen && s.Row(2, 1, 33) == kMainMenuTopLine &&
         s.Cell(1, kExitLine + 2).text == "╚" && LitMainLine(s) != 0;
}

void WaitForMainMenu(PtySession& s) {
  ASSERT_TRUE(Settled(s, [&] { return MainMenuShown(s); })) << s.Screen();
}

bool SameLook(const ScreenCell& a, const ScreenCell& b) {
  return a.foreground == b.foreground && a.background == b.background && a.bold == b.bold &&
         a.reverse == b.reverse;
}

std::string Describe(const ScreenCell& c) {
  return "'" + c.text + "' fg " + std::to_string(c.foreground) + " bg " +
         std::to_string(c.background) + (c.bold ? " bold" : "") + (c.reverse ? " reverse" : "");
}

ScreenCell Look(int foreground, int background, bool bold = false, bool reverse = false) {
  ScreenCell cell;
  cell.foreground = foreground;
  cell.background = background;
  cell.bold = bold;
  cell.reverse = reverse;
  return cell;
}

constexpr int kRgb = ScreenCell::kRgb;
constexpr int kDefault = ScreenCell::kDefault;

TEST_F(TerminalRun, MainMenuCellsAndColours) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string topLine;
    ScreenCell frame;   // "╔" white on blue
    ScreenCell bar;     // the lit bar, blue on light grey
    ScreenCell entry;   // "S - USE ALL TIMBREX", yellow on blue
    ScreenCell beside;  // the screen right of the box, black
  };
  const Case cases[] = {
      {"16 colours", {}, kMainMenuTopLine, Look(15, 4), Look(4, 7), Look(11, 4), Look(7, 0)},
      {"24-bit VGA palette",
       {{"COLORTERM", "truecolor"}},
       kMainMenuTopLine,
       Look(kRgb | 0xFFFFFF, kRgb | 0x0000AA),
       Look(kRgb | 0x0000AA, kRgb | 0xAAAAAA),
       Look(kRgb | 0xFFFF55, kRgb | 0x0000AA),
       Look(kRgb | 0xAAAAAA, kRgb | 0x000000)},
      {"8 colours, bright as bold",
       {{"TERM", "linux"}},
       kMainMenuTopLine,
       Look(7, 4, true),
       Look(4, 7),
       Look(3, 4, true),
       Look(7, 0)},
      {"NO_COLOR",
       {{"NO_COLOR", "1"}},
       kMainMenuTopLine,
       Look(kDefault, kDefault, true),
       Look(kDefault, kDefault, false, true),
       Look(kDefault, kDefault, true),
       Look(kDefault, kDefault)},
      {"no UTF-8: ASCII stand-ins",
       {{"LANG", "C"}},
       "+=====< Timbrex Lite Menu >=====+",
       Look(15, 4),
       Look(4, 7),
       Look(11, 4),
       Look(7, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession s({}, Env(c.env));
    ASSERT_TRUE(Settled(s, [&] { return s.Row(2, 1, 33) == c.topLine && LitMainLine(s) == 4; }))
        << s.Screen();
    EXPECT_TRUE(s.alternateScreen);
    EXPECT_EQ(s.Row(1), std::string(80, ' '));
    EXPECT_EQ(s.Row(4, 2, 32), " 0 - Pianos                    ");
    EXPECT_EQ(s.Row(7, 3, 21), "S - USE ALL TIMBREX");
    EXPECT_TRUE(SameLook(s.Cell(1, 2), c.frame)) << Describe(s.Cell(1, 2));
    EXPECT_TRUE(SameLook(s.Cell(3, 4), c.bar)) << Describe(s.Cell(3, 4));
    EXPECT_TRUE(SameLook(s.Cell(31, 4), c.bar)) << Describe(s.Cell(31, 4));
    EXPECT_TRUE(SameLook(s.Cell(3, 7), c.entry)) << Describe(s.Cell(3, 7));
    // A blank shows only its background.
    EXPECT_EQ(s.Cell(40, 4).background, c.beside.background) << Describe(s.Cell(40, 4));
    EXPECT_FALSE(s.Cell(40, 4).reverse);
    // The cursor stays where the bar's row ended, as on the PC.
    EXPECT_EQ(s.CursorRow(), 4);
    EXPECT_EQ(s.CursorColumn(), 34);
    s.Send("x");
    EXPECT_TRUE(s.WaitExit());
    EXPECT_EQ(ExitCodeOf(s.status), 0);
  }
}

TEST_F(TerminalRun, SubmenuDropsFromItsRowAndCloses) {
  PtySession s({}, Env());
  WaitForMainMenu(s);
  s.Send("1");
  ASSERT_TRUE(Settled(s, [&] { return SubmenuOpen(s, 2) && LitChoice(s, 2) == 1; })) << s.Screen();
  EXPECT_NE(s.Row(5, 20, 70).find("Organs & Strings"), std::string::npos) << s.Row(5);
  EXPECT_EQ(s.Row(7, 20, 70), "║ 0 - Original patches                            ║");
  EXPECT_EQ(s.Row(8, 22, 40), "1 - Collection orga");
  EXPECT_TRUE(SameLook(s.Cell(20, 7), Look(15, 4)));
  EXPECT_TRUE(SameLook(s.Cell(22, 7), Look(4, 7)));
  // The main menu shows to the left of the box, its row 2 lit.
  EXPECT_EQ(LitMainLine(s), MainLine(2));
  s.Send("\x1b");
  ASSERT_TRUE(Settled(s, [&] { return !SubmenuOpen(s, 2) && LitMainLine(s) == MainLine(2); }))
      << s.Screen();
  EXPECT_EQ(s.Cell(40, 7).text, " ") << "the box is gone";
  EXPECT_FALSE(s.exited) << "Esc closed the submenu only";
}

// What a run of keys leaves on the screen.
enum class Outcome { kMainLit, kChoiceLit, kExited };

TEST_F(TerminalRun, KeysFromTheTerminal) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool inSubmenu;                  // "1" opens the submenu of menu 2 first
    std::vector<std::string> typed;  // each piece written on its own, a little apart
    Outcome outcome;
    int line;  // the lit main-menu line, or the lit choice
  };
  const Case cases[] = {
      {"Down, CSI form", {}, false, {"\x1b[B"}, Outcome::kMainLit, MainLine(2)},
      {"Down, SS3 form", {}, false, {"\x1bOB"}, Outcome::kMainLit, MainLine(2)},
      {"Down, Down, Up", {}, false, {"\x1b[B", "\x1b[B", "\x1b[A"}, Outcome::kMainLit, 5},
      {"Down past the blank row",
       {},
       false,
       {"\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B"},
       Outcome::kMainLit,
       kExitLine},
      {"a sequence split across reads",
       {{"ESCDELAY", "400"}},
       false,
       {"\x1b", "[", "B"},
       Outcome::kMainLit,
       MainLine(2)},
      {"lower-case entry letter", {}, false, {"r"}, Outcome::kMainLit, MainLine(kDemoMenus + 4)},
      {"Esc alone leaves the main menu", {}, false, {"\x1b"}, Outcome::kExited, 0},
      {"lower-case x leaves", {}, false, {"x"}, Outcome::kExited, 0},
      {"Enter on the Exit row",
       {},
       false,
       {"\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B", "\r"},
       Outcome::kExited,
       0},
      {"Enter opens the lit menu", {}, false, {"\x1b[B", "\r"}, Outcome::kChoiceLit, 1},
      {"Right opens the lit menu", {}, false, {"\x1b[B", "\x1b[C"}, Outcome::kChoiceLit, 1},
      {"Down in the submenu", {}, true, {"\x1b[B"}, Outcome::kChoiceLit, 2},
      {"Esc alone closes the submenu", {}, true, {"\x1b"}, Outcome::kMainLit, MainLine(2)},
      {"Shift+F5 closes the submenu", {}, true, {"\x1b[15;2~"}, Outcome::kMainLit, MainLine(2)},
      {"Left closes the submenu", {}, true, {"\x1b[D"}, Outcome::kMainLit, MainLine(2)},
      {"lower-case x closes the submenu", {}, true, {"x"}, Outcome::kMainLit, MainLine(2)},
      {"F1 in the submenu does nothing", {}, true, {"\x1bOP"}, Outcome::kChoiceLit, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession s({}, Env(c.env));
    WaitForMainMenu(s);
    if (c.inSubmenu) {
      s.Send("1");
      ASSERT_TRUE(Settled(s, [&] { return SubmenuOpen(s, 2) && LitChoice(s, 2) == 1; }));
    }
    for (const std::string& piece : c.typed) {
      s.Send(piece);
      s.WaitQuiet(40);
    }
    switch (c.outcome) {
      case Outcome::kExited:
        EXPECT_TRUE(s.WaitExit()) << s.Screen();
        EXPECT_EQ(ExitCodeOf(s.status), 0);
        break;
      case Outcome::kMainLit:
        EXPECT_TRUE(Settled(s, [&] {
          return !SubmenuOpen(s, 2) && MainMenuShown(s) && LitMainLine(s) == c.line;
        })) << s.Screen();
        EXPECT_FALSE(s.exited);
        break;
      case Outcome::kChoiceLit:
        EXPECT_TRUE(Settled(s, [&] { return SubmenuOpen(s, 2) && LitChoice(s, 2) == c.line; }))
            << s.Screen();
        break;
    }
  }
}

// GNU screen holds a lone Esc while pointer reports are on and sends it with the next key, in one
// read: Esc then 2 arrives as Alt+2. In a submenu that is Esc and then 2, as in other terminals;
// in the main menu it does nothing (Esc alone would leave).
TEST_F(TerminalRun, EscAndAKeyInOneRead) {
  {
    SCOPED_TRACE("in a submenu, Esc and 2: menu 2 opens");
    PtySession s({}, Env());
    WaitForMainMenu(s);
    s.Send("1");
    ASSERT_TRUE(Settled(s, [&] { return SubmenuOpen(s, 2) && LitChoice(s, 2) == 1; }));
    s.Send(
        "\x1b"
        "2");
    EXPECT_TRUE(Settled(s, [&] {
      return SubmenuOpen(s, 3) && LitChoice(s, 3) == 1 && LitMainLine(s) == MainLine(3);
    })) << s.Screen();
  }
  {
    SCOPED_TRACE("in a submenu, Esc and x: the program ends");
    PtySession s({}, Env());
    WaitForMainMenu(s);
    s.Send("1");
    ASSERT_TRUE(Settled(s, [&] { return SubmenuOpen(s, 2) && LitChoice(s, 2) == 1; }));
    s.Send("\x1bx");
    EXPECT_TRUE(s.WaitExit()) << s.Screen();
    EXPECT_EQ(ExitCodeOf(s.status), 0);
  }
  {
    SCOPED_TRACE("in the main menu, Esc and 2: nothing");
    PtySession s({}, Env());
    WaitForMainMenu(s);
    s.Send(
        "\x1b"
        "2");
    s.WaitQuiet(200);
    EXPECT_FALSE(s.exited);
    EXPECT_TRUE(MainMenuShown(s) && LitMainLine(s) == MainLine(1) && !SubmenuOpen(s, 3))
        << s.Screen();
  }
}

// A menu title of 25 characters makes the lit bar one cell wider than the normal row, so its
// side stays in column 34 after the bar moves on, until the main menu is drawn anew (F1).
TEST_F(TerminalRun, FunctionKeyOneDrawsTheMainMenuAnew) {
  WriteFile(dir.path() + "/timbrex/tonedex/0pats.ini",
            "#*ABCDEFGHIJKLMNOPQRSTUVWXY*Original*Other\r\nA*acpiano*_*_\r\n");
  for (const std::string f1 : {"\x1bOP", "\x1b[11~", "\x1b[[A"}) {
    SCOPED_TRACE(f1.substr(1));
    PtySession s({}, Env());
    WaitForMainMenu(s);
    ASSERT_EQ(s.Cell(34, 4).text, "║");
    s.Send("\x1b[B");
    ASSERT_TRUE(Settled(s, [&] { return LitMainLine(s) == 5; }));
    EXPECT_EQ(s.Cell(34, 4).text, "║") << "left behind by the wider bar";
    s.Send(f1);
    EXPECT_TRUE(Settled(s, [&] { return s.Cell(34, 4).text == " " && LitMainLine(s) == 5; }))
        << s.Screen();
  }
}

TEST_F(TerminalRun, MousePressDragAndRelease) {
  struct Case {
    const char* name;
    std::vector<std::string> drag;  // reports while the button is held
    int heldLine;                   // the lit line while held
    std::string release;
    Outcome outcome;
    int line;
  };
  const Case cases[] = {
      {"release on a menu opens it",
       {"\x1b[<0;5;4M", "\x1b[<32;6;5M", "\x1b[<32;7;6M"},
       MainLine(3),
       "\x1b[<0;7;6m",
       Outcome::kChoiceLit,
       1},
      {"released outside the window runs nothing",
       {"\x1b[<0;10;4M", "\x1b[<32;10;8M", "\x1b[<32;10;10M"},
       10,
       "\x1b[<0;120;10m",
       Outcome::kMainLit,
       10},
      {"the bar follows only within its columns",
       {"\x1b[<0;10;5M", "\x1b[<32;40;6M"},
       MainLine(2),
       "\x1b[<0;40;6m",
       Outcome::kMainLit,
       MainLine(2)},
      {"release on the Exit row leaves",
       {"\x1b[<0;5;4M", "\x1b[<32;5;12M"},
       kExitLine,
       "\x1b[<0;5;12m",
       Outcome::kExited,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession s({}, Env());
    WaitForMainMenu(s);
    EXPECT_EQ(s.mouseMode, VTERM_PROP_MOUSE_DRAG) << "button-event tracking is on";
    for (const std::string& report : c.drag) {
      s.Send(report);
      s.WaitQuiet(30);
    }
    EXPECT_TRUE(Settled(s, [&] { return LitMainLine(s) == c.heldLine; })) << s.Screen();
    s.Send(c.release);
    switch (c.outcome) {
      case Outcome::kExited:
        EXPECT_TRUE(s.WaitExit());
        EXPECT_EQ(ExitCodeOf(s.status), 0);
        break;
      case Outcome::kMainLit:
        s.WaitQuiet(60);
        EXPECT_FALSE(SubmenuOpen(s, 3));
        EXPECT_EQ(LitMainLine(s), c.line) << s.Screen();
        break;
      case Outcome::kChoiceLit:
        EXPECT_TRUE(Settled(s, [&] { return SubmenuOpen(s, 3) && LitChoice(s, 3) == c.line; }))
            << s.Screen();
        break;
    }
  }
}

TEST_F(TerminalRun, ResizeRedrawsAtOnce) {
  PtySession s({}, Env());
  WaitForMainMenu(s);
  // Smaller, then larger: each is drawn anew with no key pressed.
  s.Resize(40, 16);
  EXPECT_TRUE(Settled(s, [&] { return MainMenuShown(s) && LitMainLine(s) == 4; })) << s.Screen();
  s.Resize(100, 40);
  EXPECT_TRUE(Settled(s, [&] { return MainMenuShown(s) && s.Cell(1, 14).text == "╚"; }))
      << s.Screen();
  EXPECT_EQ(s.Row(4, 34, 100), std::string(67, ' '));

  // Narrower than the box: the view keeps the highlighted row in sight from its key (column 3),
  // as far as it fits, and a click lands on the model cell under the pointer.
  s.Resize(30, 16);
  ASSERT_TRUE(Settled(s, [&] { return s.Row(4, 1, 10) == "0 - Pianos"; })) << s.Screen();
  EXPECT_EQ(s.Row(2), "════« Timbrex Lite Menu »═════");
  s.Send("\x1b[<0;1;6M");
  s.Send("\x1b[<0;1;6m");
  s.WaitQuiet(60);
  s.Resize(80, 30);
  EXPECT_TRUE(Settled(s, [&] { return SubmenuOpen(s, 3); })) << s.Screen();

  // Shorter than the open box, then tall again: the whole screen is seen from its top once more.
  s.Resize(80, 5);
  ASSERT_TRUE(Settled(s, [&] { return !s.ScreenContains("Timbrex Lite Menu"); })) << s.Screen();
  s.Resize(80, 30);
  EXPECT_TRUE(Settled(s, [&] { return s.Row(2, 1, 33) == kMainMenuTopLine && SubmenuOpen(s, 3); }))
      << s.Screen();
}

// A terminal narrower than a submenu box: the view moves right to show the open box, and back to
// the left edge once it closes, so the main menu's keys are seen again and clicks land on them.
TEST_F(TerminalRun, NarrowTerminalShowsTheMainMenuWholeAfterASubmenu) {
  PtySession s({}, Env(), 60, 20);
  WaitForMainMenu(s);
  s.Send("0");
  ASSERT_TRUE(Settled(s, [&] { return s.ScreenContains("0 - Original patches"); })) << s.Screen();
  EXPECT_NE(s.Row(4, 1, 3), "║ 0") << "the box's right side is in view";
  struct Case {
    const char* keys;
    const char* what;
  };
  const Case cases[] = {{"\x1b", "Esc"}, {"\x1b[D", "Left"}, {"\r", "a choice"}};
  for (const Case& c : cases) {
    if (!s.ScreenContains("0 - Original patches")) {
      s.Send("0");
      ASSERT_TRUE(Settled(s, [&] { return s.ScreenContains("0 - Original patches"); }))
          << s.Screen();
    }
    s.Send(c.keys);
    EXPECT_TRUE(Settled(s,
                        [&] {
                          return !s.ScreenContains("0 - Original patches") && MainMenuShown(s) &&
                                 s.Row(4, 1, 3) == "║ 0";
                        }))
        << c.what << ":\n"
        << s.Screen();
  }
  // A click on the second menu's row opens that menu, not one under a shifted view.
  s.Send("\x1b[<0;5;5M");
  s.Send("\x1b[<0;5;5m");
  EXPECT_TRUE(Settled(s, [&] { return s.ScreenContains("1 - Collection organs"); })) << s.Screen();
}

// The submenu box is 51 columns wide and its rows run from the key in column 22 to the side in
// column 70: 49 columns show the highlighted row whole, its key included, as the highlight moves;
// on fewer the row is seen from its key.
TEST_F(TerminalRun, FortyNineColumnsShowTheHighlightedChoiceFromItsKey) {
  {
    PtySession s({}, Env(), 49, 30);
    WaitForMainMenu(s);
    s.Send("0");
    ASSERT_TRUE(Settled(s, [&] { return s.ScreenContains("Original patches"); })) << s.Screen();
    EXPECT_EQ(s.Row(6), "0 - Original patches                            ║") << s.Screen();
    EXPECT_TRUE(IsBar(s.Cell(1, 6))) << "the key is lit";
    s.Send("\x1b[B");
    EXPECT_TRUE(Settled(s, [&] { return IsBar(s.Cell(1, 7)); })) << s.Screen();
    EXPECT_EQ(s.Row(7, 1, 21), "1 - Collection pianos") << s.Screen();
    // Closed, the main menu is seen from its left edge again.
    s.Send("\x1b");
    EXPECT_TRUE(Settled(s, [&] { return MainMenuShown(s) && s.Row(4, 1, 3) == "║ 0"; }))
        << s.Screen();
  }
  {
    PtySession s({}, Env(), 48, 30);
    WaitForMainMenu(s);
    s.Send("0");
    ASSERT_TRUE(Settled(s, [&] { return s.ScreenContains("Original patches"); })) << s.Screen();
    EXPECT_EQ(s.Row(6), "0 - Original patches                            ") << s.Screen();
  }
}

// 25 menus need the 50-line screen; an 80 x 24 terminal shows part of it, following the cursor.
TEST_F(TerminalRun, TwentyFiveMenusOnATwentyFourLineTerminal) {
  const std::string keys = "0123456789ABCDEFGHIJKLMNO";
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    WriteFile(dir.path() + "/timbrex/tonedex/" + keys[i] + "pats.ini",
              "#*Menu " + number + "*Originals*Choice of menu " + number + "\r\nA*acpiano*_*_\r\n");
  }
  PtySession s({}, Env(), 80, 24);
  ASSERT_TRUE(Settled(s, [&] {
    return s.Row(24, 1, 14) == "║ K - Menu 21 " && LitMainLine(s) == 4;
  })) << s.Screen();
  EXPECT_EQ(s.Row(2, 1, 33), kMainMenuTopLine);

  // Down to the last menu: the view moves four lines, no more.
  for (int i = 0; i < 24; ++i) s.Send("\x1b[B");
  ASSERT_TRUE(Settled(s, [&] {
    return s.Row(24, 1, 14) == "║ O - Menu 25 " && IsBar(s.Cell(3, 24));
  })) << s.Screen();
  EXPECT_EQ(s.Row(1, 1, 14), "║ 1 - Menu 2  ") << "line 5 of the model is on top";

  // A click on the line above opens menu 24: the pointer is mapped through the view.
  s.Send("\x1b[<0;5;23M");
  s.Send("\x1b[<0;5;23m");
  // The box drops below the last line; the view follows its lit row.
  EXPECT_TRUE(Settled(s, [&] {
    return s.ScreenContains("Menu 24              »") && s.ScreenContains("0 - Originals");
  })) << s.Screen();
  s.Send("\x1b");
  ASSERT_TRUE(Settled(s, [&] { return !s.ScreenContains("0 - Originals"); }));

  // The Exit row at the bottom of the box is reachable too.
  for (int i = 0; i < 8; ++i) s.Send("\x1b[B");
  EXPECT_TRUE(Settled(s, [&] { return s.Row(24, 1, 10) == "║ X - Exit" && IsBar(s.Cell(3, 24)); }))
      << s.Screen();
  s.Send("o");
  EXPECT_TRUE(Settled(s, [&] { return s.ScreenContains("Menu 25              »"); })) << s.Screen();
}

// The crash handler hands the signal on to the action that was there before it: the default
// (killed by the signal), or in a sanitizer build the sanitizer's report, which exits with 1.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kCrashExitCode = 1;
#else
constexpr int kCrashExitCode = 128 + SIGSEGV;
#endif

bool RawModes(const termios& t) {
  return !(t.c_lflag & ICANON) && !(t.c_lflag & ECHO) && !(t.c_lflag & ISIG);
}
bool CookedModes(const termios& t) {
  return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG) && (t.c_iflag & ICRNL);
}

// The last time `on` was written, `off` was written after it.
bool SwitchedBack(const std::string& output, const std::string& on, const std::string& off) {
  const size_t lastOn = output.rfind(on);
  return lastOn == std::string::npos || output.find(off, lastOn) != std::string::npos;
}

TEST_F(TerminalRun, TheTerminalComesBackSaneAtEveryEnd) {
  enum class End { kKeyX, kNoCollection, kRunTimeError, kSignal };
  struct Case {
    const char* name;
    End end;
    int signal;
    int exitCode;
    const char* shownAfter;  // on the normal screen once the program has ended
  };
  const Case cases[] = {
      {"X", End::kKeyX, 0, 0, nullptr},
      {"exit code 1", End::kNoCollection, 0, 1, "You must have environment variable TIMBREX"},
      {"run-time error stop", End::kRunTimeError, 0, 3, "Runtime error 003 at "},
      {"SIGTERM", End::kSignal, SIGTERM, 128 + SIGTERM, nullptr},
      {"SIGHUP", End::kSignal, SIGHUP, 128 + SIGHUP, nullptr},
      {"SIGINT from outside", End::kSignal, SIGINT, 128 + SIGINT, nullptr},
      {"SIGQUIT", End::kSignal, SIGQUIT, 128 + SIGQUIT, nullptr},
      {"a crash signal", End::kSignal, SIGSEGV, kCrashExitCode, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> env = Env();
    if (c.end == End::kNoCollection) env["TIMBREX"] = "";
    // No midi directory: making the backup directory fails after the screen was taken.
    if (c.end == End::kRunTimeError) env["WAVEHOME"] = dir.path() + "/nowhere";
    PtySession s({}, env);
    // A new pseudo-terminal starts in cooked mode; the program may already have left it by the
    // time the test looks, so only the modes after the end are checked.
    if (c.end == End::kKeyX || c.end == End::kSignal) {
      WaitForMainMenu(s);
      EXPECT_TRUE(RawModes(s.TerminalModes()));
      EXPECT_NE(s.mouseMode, 0);
      if (c.end == End::kKeyX) {
        s.Send("X");
      } else {
        kill(s.pid, c.signal);
      }
    }
    ASSERT_TRUE(s.WaitExit()) << s.Screen();
    EXPECT_EQ(ExitCodeOf(s.status), c.exitCode);
    EXPECT_FALSE(s.alternateScreen);
    EXPECT_EQ(s.mouseMode, 0);
    EXPECT_TRUE(CookedModes(s.TerminalModes()));
    EXPECT_TRUE(SwitchedBack(s.output, "\x1b[?1049h", "\x1b[?1049l"));
    EXPECT_TRUE(SwitchedBack(s.output, "\x1b[?1002h", "\x1b[?1002l"));
    EXPECT_TRUE(SwitchedBack(s.output, "\x1b[?1006h", "\x1b[?1006l"));
    EXPECT_TRUE(SwitchedBack(s.output, "\x1b[?7l", "\x1b[?7h"));
    if (c.shownAfter != nullptr) {
      EXPECT_TRUE(s.ScreenContains(c.shownAfter)) << s.Screen();
    }
  }
}

// The Linux console has no alternate screen; the menu is cleared away at the end instead of
// being left over the shell's lines, by a key or a signal alike.
TEST_F(TerminalRun, OnTheLinuxConsoleTheMenuIsClearedAway) {
  for (const bool bySignal : {false, true}) {
    SCOPED_TRACE(bySignal ? "SIGTERM" : "X");
    PtySession s({}, Env({{"TERM", "linux"}}));
    WaitForMainMenu(s);
    if (bySignal) {
      kill(s.pid, SIGTERM);
    } else {
      s.Send("x");
    }
    ASSERT_TRUE(s.WaitExit());
    const size_t left = s.output.rfind("\x1b[?1049l");
    ASSERT_NE(left, std::string::npos);
    EXPECT_EQ(s.output.substr(left), "\x1b[?1049l\x1b[H\x1b[2J");
  }
}

// Reports the terminal sent before it saw that reporting is off are read and dropped, so none
// reaches the shell (where the terminal, back in cooked mode, would echo them).
TEST_F(TerminalRun, PointerReportsInFlightAtTheEndAreDropped) {
  PtySession s({}, Env());
  WaitForMainMenu(s);
  bool sent = false;
  s.beforeAnswers = [&] {
    if (sent || s.output.find("\x1b[?1000l") == std::string::npos) return;
    sent = true;
    std::string reports;
    for (int i = 0; i < 40; ++i) reports += "\x1b[<32;" + std::to_string(5 + i % 20) + ";6M";
    s.Send(reports);
  };
  s.Send("x");
  ASSERT_TRUE(s.WaitExit());
  EXPECT_TRUE(sent);
  int unread = -1;
  ioctl(s.slave, FIONREAD, &unread);
  EXPECT_EQ(unread, 0) << "input left for the shell";
  const size_t off = s.output.rfind("\x1b[?1000l");
  EXPECT_EQ(s.output.find("[<32;", off), std::string::npos) << "echoed after the end";
}

TEST_F(TerminalRun, MessageBeforeTheScreenIsTakenStaysOnTheNormalScreen) {
  PtySession s({}, Env({{"TIMBREX", ""}}));
  ASSERT_TRUE(s.WaitExit());
  EXPECT_EQ(ExitCodeOf(s.status), 1);
  EXPECT_EQ(s.output.find("\x1b[?1049h"), std::string::npos) << "the screen was never taken";
  EXPECT_EQ(s.Row(1, 1, 6), "ERROR.");
  EXPECT_EQ(s.Row(2, 1, 63), "You must have environment variable TIMBREX pointing where your ");
  EXPECT_EQ(s.Row(4, 1, 63), "sets the environment variable to point to directory C:\\PATCHES.");
  EXPECT_EQ(s.CursorRow(), 8) << "after the empty last line";
  EXPECT_EQ(s.CursorColumn(), 1);
}

// Only the interactive menu shows the pointer, so only it asks for pointer reports: a command-line
// run takes the screen for its progress window and gives it back without them.
TEST_F(TerminalRun, CommandLineRunsAskForNoPointerReports) {
  PtySession s({"S"}, Env());
  ASSERT_TRUE(s.WaitExit());
  EXPECT_EQ(ExitCodeOf(s.status), 0);
  EXPECT_NE(s.output.find("\x1b[?1049h"), std::string::npos) << "the screen was taken";
  EXPECT_EQ(s.output.find("\x1b[?1002h"), std::string::npos);
  EXPECT_FALSE(s.alternateScreen);
}

// A stop from outside gives the terminal back; when the program goes on it takes it again and
// draws its screen anew. (A process group without a shell is never really stopped, so the
// continue follows at once.)
TEST_F(TerminalRun, StopAndContinueFromOutside) {
  PtySession s({}, Env());
  WaitForMainMenu(s);
  s.Send("\x1b[B");
  ASSERT_TRUE(Settled(s, [&] { return LitMainLine(s) == 5; }));
  const size_t before = s.output.size();
  kill(s.pid, SIGTSTP);
  ASSERT_TRUE(Settled(s, [&] {
    const std::string after = s.output.substr(before);
    const size_t left = after.find("\x1b[?1049l");
    return left != std::string::npos && after.find("\x1b[?1049h", left) != std::string::npos &&
           MainMenuShown(s) && LitMainLine(s) == 5;
  })) << s.Screen();
  EXPECT_TRUE(RawModes(s.TerminalModes()));
  s.Send("\x1b[B");
  EXPECT_TRUE(Settled(s, [&] { return LitMainLine(s) == 6; })) << "keys still work";
  s.Send("x");
  EXPECT_TRUE(s.WaitExit());
  EXPECT_TRUE(CookedModes(s.TerminalModes()));
}

}  // namespace
