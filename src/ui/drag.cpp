/*
 * Lets a key end a drag: KeyEndsDrag sets dragEndedByKey, and DragButtonDown clears it on release.
 */
#include "ui/drag.h"

#include "mouse/mouse.h"
#include "platform/console/console.h"
#include "ui/ui_state.h"

bool DragButtonDown() {
  if (ButtonUp(1)) {
    uiState.dragEndedByKey = false;
    return false;
  }
  return !uiState.dragEndedByKey;
}

bool KeyEndsDrag() {
  if (!KeyWaiting()) return false;
  uiState.dragEndedByKey = true;
  return true;
}
