// Touch as the left button, through the hold-back every real-time device
// shares (platform/host_pointer.h).
#include "platform/window/window_pointer.h"

#include "platform/host_pointer.h"
#include "platform/screen.h"
#include "platform/window/window_display.h"

namespace window::pointer {

namespace {

// The finger that works the mouse.
constexpr SDL_FingerID kNoFinger = -1;
SDL_FingerID finger_id = kNoFinger;

bool at_screen(const SDL_TouchFingerEvent& f, float& x, float& y) {
  return display::to_screen(f.x, f.y, screen::memory.width, screen::memory.height, x, y);
}

}  // namespace

void touch(const SDL_TouchFingerEvent& f, Uint32 type) {
  if (f.touchId == SDL_MOUSE_TOUCHID) return;  // the mouse's own clicks, made into touch by SDL
  float x, y;
  bool on_screen = at_screen(f, x, y);
  if (type == SDL_FINGERDOWN && finger_id == kNoFinger) {
    if (!on_screen) return;
    finger_id = f.fingerId;
    host_pointer::finger_down(x, y);
  } else if (f.fingerId != finger_id) {
    return;
  } else if (type == SDL_FINGERMOTION) {
    if (on_screen) host_pointer::finger_moved(x, y);
  } else if (type == SDL_FINGERUP) {
    finger_id = kNoFinger;
    if (on_screen) host_pointer::finger_moved(x, y);
    host_pointer::button(mousedrv::kLeft, false);
  }
}

}  // namespace window::pointer
