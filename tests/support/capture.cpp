/*
 * Points descriptors 1 and 2 at temporary files while an action runs, then puts the saved
 * descriptors back and reads each file from its start.
 */
#include "support/capture.h"

#include <unistd.h>

#include <cstdio>

#include "platform/process.h"

namespace {
std::string ReadBack(FILE* file) {
  std::string text;
  std::rewind(file);
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  std::fclose(file);
  return text;
}
}  // namespace

Stop CaptureStop(const std::function<void()>& action) {
  std::fflush(stdout);
  std::fflush(stderr);
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  int savedOut = dup(STDOUT_FILENO);
  int savedErr = dup(STDERR_FILENO);
  dup2(fileno(out), STDOUT_FILENO);
  dup2(fileno(err), STDERR_FILENO);
  Stop stop;
  try {
    action();
  } catch (const ProgramExit& exit) {
    stop.stopped = true;
    stop.code = exit.code;
  }
  // Text still held in the stdio buffers must reach the temporary files before the descriptors go
  // back, or it would come out on the real output.
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(savedOut, STDOUT_FILENO);
  dup2(savedErr, STDERR_FILENO);
  close(savedOut);
  close(savedErr);
  stop.out = ReadBack(out);
  stop.err = ReadBack(err);
  return stop;
}
