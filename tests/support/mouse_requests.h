// The mouse driver requests the program makes, as their function numbers in the order made, seen
// through WatchMouseRequests. StartMenus starts the record too.
#pragma once

#include <vector>

// Starts noting afresh every request from now on.
void RecordMouseRequests();
const std::vector<int>& RecordedMouseRequests();
