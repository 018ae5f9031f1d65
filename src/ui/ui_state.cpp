// The user-interface state shared by the main menu, the submenu and the interaction loop. The DOS
// program kept these as zero-initialised globals; the start values here are the same, except
// CurrentRow, which menu discovery sets to 1 before the loop ever runs, and LastMouseRow, which
// every mouse step sets to 1000 before it is read.
#include "ui/ui_state.h"

int16_t CurrentRow = 1;
int16_t SelectedMenu = 0;
int16_t ChoiceCount = 0;
uint8_t LastKey = 0;
bool ExitFlag = false;
int16_t LastMouseRow = 1000;
int16_t MouseRow = 0;
int16_t MouseCol = 0;
int16_t SubmenuScroll = 0;
bool DragEndedByKey = false;

void ResetUiState() {
  CurrentRow = 1;
  SelectedMenu = 0;
  ChoiceCount = 0;
  LastKey = 0;
  ExitFlag = false;
  LastMouseRow = 1000;
  MouseRow = 0;
  MouseCol = 0;
  SubmenuScroll = 0;
  DragEndedByKey = false;
}
