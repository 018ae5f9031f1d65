// --check: the Inifiles read and their mistakes reported.
#pragma once

// Every Inifile read and its mistakes reported.
// With `json`, one JSON document in place of the lines.
int CheckForm(bool json = false);
