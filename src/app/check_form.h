// --check: the Inifiles read and their mistakes reported.
#pragma once

// Every Inifile read and its mistakes reported.
int CheckForm();
