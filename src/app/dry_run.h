// --dry-run: what a form would do, without doing it.
#pragma once

#include <string>
#include <vector>

// What FORM (the arguments of an existing form: "0 1", "S", ...) would do, one line per patch.
int DryRunForm(const std::vector<std::string>& form);
