/*
 * Defines the shared interface state and its reset.
 */
#include "ui/ui_state.h"

UiState uiState;

void ResetUiState() {
  // Member defaults apply: currentRow becomes 1, not 0.
  uiState = {};
}
