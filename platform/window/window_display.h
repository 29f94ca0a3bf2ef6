// The window itself: opening it on the host's display, and showing the stand-in
// PC's screen in it, scaled by the largest whole factor that fits the window,
// centred on black, one square of host pixels for each screen pixel. Only the
// part of a frame that differs from the one on the display is drawn and sent.
// Start with `open`; window_device.cpp decides when to call `show`.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/screen.h"

namespace window::display {

// Opens the window, in full screen when `fullscreen`; on failure gives false and
// a reason. Only a real display counts: SDL's stand-in drivers (offscreen,
// dummy) are taken only when the user named one in SDL_VIDEODRIVER.
bool open(int width, int height, bool fullscreen, std::string& why);
bool is_open();
void close();

// Shows `frame` (colour indexes, width x height) unless the display already
// shows exactly that; only `rows` can differ from the frame shown before.
void show(const std::vector<uint8_t>& frame, int width, int height, const screen::Rows& rows);
// The window was resized or uncovered: the next show draws everything.
void repaint();
bool needs_repaint();

// Sleeps until the display connection has something to read, `timeout_ms`
// has passed (-1: no limit) or a break (SIGINT, SIGTERM, SIGHUP) came: true
// when the host may hold new events, which SDL_PollEvent then fetches. Only
// the breaks wake the sleep beside the connection, and one caught just before
// it is taken before it, so no limit is needed to take a break in time.
// Gives false at once without a wait when it cannot watch the connection
// (a video driver other than X11): `can_wait` says which.
bool wait(int timeout_ms);
bool can_wait();

// A point of the window given as fractions of its size (as touch events give
// it) in pixels of a screen of width x height as the window shows it,
// fractions kept; false while no window is open.
bool to_screen(float fx, float fy, int width, int height, float& x, float& y);

// The time of one display frame in milliseconds, at least 1.
uint32_t frame_ms();

// Where a screen of width x height goes in a window of window_w x window_h:
// the scale factor, at least 1, and the top left corner (negative when even
// factor 1 does not fit, so that the middle stays in view).
struct Placement {
  int scale, x, y;
};
Placement place(int window_w, int window_h, int width, int height);

}  // namespace window::display
