// The host's buttons and fingers as the mouse driver's buttons and motion. The
// program looks at the buttons only every 50 ms, so a click shorter than that
// (a touchpad tap, a touchscreen tap) would fall between two looks: here every
// change of a button waits until the program has read the state before it, so
// each click reaches it as a press and then a release. Start with `button`.
#pragma once
#include <SDL.h>

#include "platform/mouse_driver.h"

namespace window::pointer {

// A host button went down or up.
void button(mousedrv::Button which, bool down);
// Gives the driver the changes held back that the program is now ready for;
// true when there was one.
bool give_held();
// Changes are held back: the program has yet to read the buttons for them.
bool holding();

// A touch on the window: the first finger down is the left button pressed at
// that point of the screen, its motion moves the pointer with it, its lifting
// releases the button. Other fingers are not a mouse's.
void touch(const SDL_TouchFingerEvent& finger, Uint32 type);

}  // namespace window::pointer
