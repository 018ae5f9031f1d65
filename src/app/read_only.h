// What the forms that only look share (--status, --dry-run and --check). They read the
// environment as a run does but start no console, make no backup directory, take no lock and leave
// no temporary: their answers go to standard output as plain lines (or one JSON document), every
// message to standard error.
#pragma once

#include <functional>

// Reads the two directories and runs `form`, giving its exit status: 1 when TIMBREX is missing or
// empty, or names no directory while the form reads the collection (a restore needs none), the
// number of a run-time error stop that the reading met.
int RunReadOnlyForm(const std::function<int()>& form, bool readsCollection = true);

// An option's answer is its output, and a run's log is what its user asked for: one that could not
// all be written (a full disk) is no answer, and the form ends as on a failed write, saying so,
// with its run-time error number in place of `code` (0 or 65; any other code stays).
int WithOutputError(int code);
