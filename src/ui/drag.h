// The left-button drag shared by the main menu's and the submenu's mouse steps.
#pragma once

// Whether the left button is down and starts or continues a drag. A press whose drag a key ended
// counts for nothing until the button is seen up.
bool DragButtonDown();
// Called on every round of a drag: a key waiting ends it, choosing nothing, and is left for the
// keyboard step. A terminal can lose the release report, and the button would then count as held
// until the next click, with every key unread.
bool KeyEndsDrag();
