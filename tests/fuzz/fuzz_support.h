// What the fuzz targets share: a check that names its place when the model disagrees, and one
// scratch directory for the whole run.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// Each target's entry: libFuzzer calls it, and so does the corpus replay of the normal test run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// A disagreement with the model is a crash for libFuzzer, which keeps the input.
inline void Check(bool holds, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (holds) return;
  std::fprintf(stderr, "%s:%d: the model disagrees\n", file, line);
  std::abort();
}

// A fresh directory under /tmp, removed when the fuzzer exits.
inline const std::string& ScratchDirectory() {
  static std::string scratch;
  if (scratch.empty()) {
    char pattern[] = "/tmp/tlmenu-fuzz-XXXXXX";
    Check(mkdtemp(pattern) != nullptr);
    scratch = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch, ignored);
    });
  }
  return scratch;
}
