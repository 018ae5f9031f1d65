// --status: the choices in effect and what each patch is now.
#pragma once

// Which choice of each menu (or of the menu of `menuKey`, 0 for all) is in effect, and what each
// named patch is now.
int StatusForm(char menuKey, bool json);
