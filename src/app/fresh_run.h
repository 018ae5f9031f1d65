// The modules whose state a run starts afresh. The old program ran once per process and found every
// variable as the loader left it; here a test runs the program many times in one process, and a
// form that only looks runs after an option's parsing, so each entry (a run, a look-only form, a
// test's fixture) starts from this one list instead of resetting by hand what it remembers to.
#pragma once

// Every module of the list back to its state before a run: no exit steps, no screen saved, no
// screen detected, the menu on no row, no menus, nothing passed over, no ending signal noted, no
// failed write of standard output, no transfer run open, no directory index and no file-system
// fact remembered.
void StartRunAfresh();
