// tlmenu-data: writes the made-up demo or a timing set (see demo_data.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demo_data.h"

namespace {

// Returns 2, which main passes on as the exit status, keeping a wrong command line apart from a
// failed write, which gives 1.
int PrintUsage() {
  std::fprintf(stderr,
               "usage: tlmenu-data demo ROOT\n"
               "         ROOT/timbrex (collection, menus in tonedex/) and\n"
               "         ROOT/wavehome/midi; existing files are kept\n"
               "       tlmenu-data bench ROOT N [--lower]\n"
               "         ROOT/coll and ROOT/midi with N namesakes plus 16\n"
               "         of each kind without one; --lower writes the\n"
               "         installed names in lower case\n");
  return 2;
}

// Accepts a whole decimal number from 0 to 1000000 and leaves *count alone otherwise. "12x" fails
// on the leftover x and an empty string on end == text. A number too big for long is clamped by
// strtol and so fails the range test. MakeBenchSet applies its own, lower limit afterwards.
bool ParseCount(const char* text, int* count) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > 1000000) {
    return false;
  }
  *count = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  if (argc == 3 && std::strcmp(argv[1], "demo") == 0) {
    if (!MakeDemoData(argv[2], &error)) {
      std::fprintf(stderr, "tlmenu-data: %s\n", error.c_str());
      return 1;
    }
    std::printf("demo ready: TIMBREX=%s/timbrex WAVEHOME=%s/wavehome\n", argv[2], argv[2]);
    return 0;
  }
  // A fifth argument must be exactly --lower, or the call ends in the usage text. That is why argc
  // == 5 alone can stand for the flag further down.
  bool benchShape = (argc == 4 || (argc == 5 && std::strcmp(argv[4], "--lower") == 0));
  if (benchShape && std::strcmp(argv[1], "bench") == 0) {
    int count = 0;
    if (!ParseCount(argv[3], &count)) {
      std::fprintf(stderr, "tlmenu-data: not a patch count: %s\n", argv[3]);
      return 2;
    }
    if (!MakeBenchSet(argv[2], count, argc == 5, &error)) {
      std::fprintf(stderr, "tlmenu-data: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  return PrintUsage();
}
