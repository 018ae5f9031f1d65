/*
 * Keeps the ax value of each watched request in one process-wide list, emptied when recording
 * starts again.
 */
#include "support/mouse_requests.h"

#include "mouse/mouse.h"

namespace {

std::vector<int> functions;

void Record(const MouseRegisters& request) {
  functions.push_back(request.ax);
}

}  // namespace

void RecordMouseRequests() {
  functions.clear();
  WatchMouseRequests(Record);
}

const std::vector<int>& RecordedMouseRequests() {
  return functions;
}
