// Terminal figures of the real program under a pseudo-terminal read by libvterm:
//   idle CPU of the main menu over 10 s (share of one core),
//   bytes written for one highlight move (Down in the main menu),
//   bytes of a full redraw of the main menu with 10 menus (first frame, and after a resize),
//   time from a key written to the pty to the updated screen read back (median, 90th, max).
// Built and run by bench/term_bench.sh.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pty_session.h"

namespace {

long long NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// CPU time the process has used, in nanoseconds (from the scheduler's own account).
long long CpuNs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  long long ns = 0;
  in >> ns;
  return ns;
}

bool Lit(const PtySession& s, int line) {
  const ScreenCell c = s.Cell(4, line);
  return s.Cell(1, line).text == "║" && c.background == 7;
}

void MakeCollection(const std::string& root, int menus) {
  MakeDemoCollection(root);
  const std::string keys = "0123456789ABCDEFGHIJKLMNO";
  for (int i = 0; i < menus; ++i) {
    WriteFile(root + "/timbrex/tonedex/" + keys[static_cast<size_t>(i)] + "pats.ini",
              "#*Menu number " + std::to_string(i + 1) +
                  "*Originals*Collection set*Game set\r\nGrand*acpiano*_*_*/\r\n");
  }
}

std::map<std::string, std::string> EnvFor(const std::string& root) {
  return {{"TIMBREX", root + "/timbrex"}, {"WAVEHOME", root + "/wavehome"}};
}

bool WaitMenu(PtySession& s, int lastLine) {
  const bool ok = s.WaitUntil([&] { return Lit(s, 4) && s.Cell(1, lastLine).text == "╚"; });
  s.WaitQuiet(100);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const char* binary = argc > 1 ? argv[1] : nullptr;
  TempDir dir;
  MakeCollection(dir.path(), 10);
  const int menus = 10;
  const int bottomLine = menus + 11;

  // Full redraw: the first frame of the main menu, on terminals of two heights.
  for (const int rows : {25, 50}) {
    PtySession s({}, EnvFor(dir.path()), 80, rows, binary);
    if (!WaitMenu(s, bottomLine)) {
      std::fprintf(stderr, "the menu did not show\n");
      return 1;
    }
    const size_t start = s.output.find("\x1b[?1049h");
    std::printf("full redraw, 10 menus, 80x%d: %zu bytes\n", rows,
                s.output.size() - (start == std::string::npos ? 0 : start));
    const size_t before = s.output.size();
    s.Resize(80, rows - 1);
    s.WaitUntil([&] { return s.output.size() > before; });
    s.WaitQuiet(100);
    std::printf("redraw after a resize to 80x%d: %zu bytes\n", rows - 1, s.output.size() - before);
    s.Send("x");
    s.WaitExit();
  }

  PtySession s({}, EnvFor(dir.path()), 80, 30, binary);
  if (!WaitMenu(s, bottomLine)) return 1;

  // Bytes for one highlight move.
  std::vector<size_t> moveBytes;
  for (int i = 0; i < 20; ++i) {
    const bool down = i % 2 == 0;
    const size_t before = s.output.size();
    s.Send(down ? "\x1b[B" : "\x1b[A");
    s.WaitUntil([&] { return Lit(s, down ? 5 : 4); });
    s.WaitQuiet(50);
    moveBytes.push_back(s.output.size() - before);
  }
  std::sort(moveBytes.begin(), moveBytes.end());
  std::printf("one highlight move: %zu bytes (min %zu, max %zu)\n", moveBytes[moveBytes.size() / 2],
              moveBytes.front(), moveBytes.back());

  // Key to screen.
  std::vector<double> latencies;
  for (int i = 0; i < 200; ++i) {
    const bool down = i % 2 == 0;
    const int line = down ? 5 : 4;
    const long long start = NowNs();
    s.Send(down ? "\x1b[B" : "\x1b[A");
    if (!s.WaitUntil([&] { return Lit(s, line) && !Lit(s, down ? 4 : 5); }, 2000)) {
      std::fprintf(stderr, "no update seen\n");
      return 1;
    }
    latencies.push_back(static_cast<double>(NowNs() - start) / 1e6);
    s.WaitQuiet(5);
  }
  std::sort(latencies.begin(), latencies.end());
  std::printf("key to screen: median %.2f ms, 90th %.2f ms, max %.2f ms (%zu keys)\n",
              latencies[latencies.size() / 2], latencies[latencies.size() * 9 / 10],
              latencies.back(), latencies.size());

  // Idle: nothing typed for 10 s.
  s.WaitQuiet(200);
  const long long cpuBefore = CpuNs(s.pid);
  const long long wallBefore = NowNs();
  const size_t bytesBefore = s.output.size();
  while (NowNs() - wallBefore < 10'000'000'000LL) s.Pump(100);
  const long long cpu = CpuNs(s.pid) - cpuBefore;
  const long long wall = NowNs() - wallBefore;
  std::printf("idle main menu over %.1f s: %.3f %% of a core (%.2f ms CPU), %zu bytes written\n",
              static_cast<double>(wall) / 1e9, 100.0 * static_cast<double>(cpu) / wall,
              static_cast<double>(cpu) / 1e6, s.output.size() - bytesBefore);
  s.Send("x");
  s.WaitExit();
  return 0;
}
