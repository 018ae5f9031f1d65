// Runs a piece of the program that may stop the run, with standard output and standard error
// going to temporary files, and tells how it ended and what it wrote.
#pragma once

#include <functional>
#include <string>

struct Stop {
  bool stopped = false;  // the action ended by Terminate or a run-time error stop
  int code = -1;
  std::string out;
  std::string err;
};

Stop CaptureStop(const std::function<void()>& action);
