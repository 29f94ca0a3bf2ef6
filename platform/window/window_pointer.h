// The window's touchscreen as the mouse: the first finger works the left
// button and the pointer through the hold-back every real-time device shares
// (platform/host_pointer.h), which the host's mouse buttons go through too.
// Start with `touch`.
#pragma once
#include <SDL.h>

namespace window::pointer {

// A touch on the window: the first finger down is the left button pressed at
// that point of the screen, its motion moves the pointer with it, its lifting
// releases the button. Other fingers are not a mouse's.
void touch(const SDL_TouchFingerEvent& finger, Uint32 type);

}  // namespace window::pointer
