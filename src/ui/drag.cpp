#include "ui/drag.h"

#include "mouse/mouse.h"
#include "platform/console/console.h"
#include "ui/ui_state.h"

bool DragButtonDown() {
  if (ButtonUp(1)) {
    DragEndedByKey = false;
    return false;
  }
  return !DragEndedByKey;
}

bool KeyEndsDrag() {
  if (!KeyWaiting()) return false;
  DragEndedByKey = true;
  return true;
}
