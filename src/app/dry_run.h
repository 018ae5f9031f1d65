// --dry-run: what a form would do, without doing it.
#pragma once

#include <string>
#include <vector>

#include "app/foreseen_run.h"

struct DryRunOptions {
  bool json = false;
  // Lists every skip of a patch that is not installed: `-n S` passes over each collection patch
  // without an installed namesake, and on a real sound directory they drown the lines that matter.
  bool verbose = false;
};

// What FORM (the arguments of an existing form: "0 1", "S", ...) would do, one line per patch and a
// summary, or one JSON document.
int DryRunForm(const std::vector<std::string>& form, DryRunOptions options = {});
