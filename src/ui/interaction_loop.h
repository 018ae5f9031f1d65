// The main menu's interaction loop: keys and the pointer until Exit.
#pragma once

void InteractionLoop();
