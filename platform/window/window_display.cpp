// Opening the window and drawing frames into it. Frames are drawn by hand into
// the window's own surface (shared memory on X11) rather than through an
// OpenGL renderer: a 16-colour screen needs no GPU, and this keeps the
// program small, starts it fast, and never waits for a vertical retrace.
#include "platform/window/window_display.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/device.h"
#include "platform/screen.h"

namespace window::display {

namespace {

SDL_Window* win = nullptr;
Display* x_display = nullptr;  // the window's X connection; null on another video driver
bool requests_made = true;     // since the last fetch: events may wait in Xlib's queue
bool full_repaint = true;
std::vector<uint8_t> shown;  // the frame on the display; empty when none
int shown_w = 0, shown_h = 0;
int shown_on_w = 0, shown_on_h = 0;  // the size of the surface it was shown on

XErrorHandler x_error_before = nullptr;  // the handler Xlib had before ours; null until ours is in
unsigned long x_window = 0;  // the window's X id while it is open on X11, else 0
bool closing = false;        // we are destroying the window ourselves

// Another program destroyed the window (xdotool windowclose, a desktop's kill
// tool): every request on it fails from now on, and Xlib's default handler
// would end the process with status 1. The run ends as a lost display does,
// and nothing more is asked of the gone window.
[[noreturn]] void on_window_destroyed() {
  win = nullptr;
  static const char kGone[] = "qsurvey: the window was destroyed by another program\n";
  ssize_t written = ::write(STDERR_FILENO, kGone, sizeof kGone - 1);
  (void)written;  // nothing is left to tell it to
  device::break_out(130);
}

// SDL wakes its own wait by sending an event to the window over a second
// connection to the X server. When an event arrives during the wait that ends
// the run (the last click, the window closed), that wake-up may reach the
// server after the window is gone; the server's BadWindow then comes back when
// SDL closes the connection, and Xlib's default handler would end the process
// with status 1 instead of the run's own. That one error is harmless and is
// dropped. An error about the window while it should still be there means it
// was destroyed under us; every other error goes on to the handler we found.
int on_x_error(Display* d, XErrorEvent* e) {
  bool no_window = e->error_code == BadWindow || e->error_code == BadDrawable;
  if (no_window && win && !closing && x_window != 0 && e->resourceid == x_window) on_window_destroyed();
  if (e->error_code == BadWindow && e->request_code == X_SendEvent) return 0;
  return x_error_before ? x_error_before(d, e) : 0;
}

bool stand_in_driver(const char* name) {
  return name && (std::strcmp(name, "offscreen") == 0 || std::strcmp(name, "dummy") == 0);
}

// The connection to the X server lost (the server gone, the window destroyed
// by another program): Xlib ends the process with status 1 if this returns,
// and the exit handler's leaving of graphics mode would then wait on the dead
// connection for ever. The run ends as a closed window does, status 130 with
// every answer given kept, and nothing more goes to the X server: the window
// counts as gone, so giving the display back does nothing.
[[noreturn]] int on_x_connection_lost(Display*) {
  win = nullptr;
  static const char kLost[] = "qsurvey: the display connection was lost\n";
  ssize_t written = ::write(STDERR_FILENO, kLost, sizeof kLost - 1);
  (void)written;  // nothing is left to tell it to
  device::break_out(130);
}

// Before SDL opens the X display: SDL keeps the handler it finds and puts it
// back when it quits, so ours stays in place to the process's end.
void catch_x_errors() {
  if (!x_error_before) x_error_before = XSetErrorHandler(on_x_error);
  XSetIOErrorHandler(on_x_connection_lost);
}

// Without a runtime folder no Wayland display can be reached, and Wayland's
// library says so on standard error before SDL goes on to the next driver; a
// run without any display would print that warning before its graphics error.
// SDL is then given its list of drivers without Wayland, unless the user
// named a driver himself (an empty SDL_VIDEODRIVER names none: the list
// overrides it).
void skip_unreachable_wayland() {
  const char* named = std::getenv("SDL_VIDEODRIVER");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* socket = std::getenv("WAYLAND_DISPLAY");
  if ((named && *named) || (runtime && runtime[0] == '/') || (socket && socket[0] == '/')) return;
  std::string drivers;
  for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
    const char* name = SDL_GetVideoDriver(i);
    if (std::strcmp(name, "wayland") == 0) continue;
    if (!drivers.empty()) drivers += ',';
    drivers += name;
  }
  if (!drivers.empty()) SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, drivers.c_str(), SDL_HINT_OVERRIDE);
}

// Two services SDL starts with the video that this window has no use for, and
// that cost more than anything else in opening it. Each is left alone when
// the user has set it up.
// - The compose table of the user's locale, which Xlib reads whole (some
//   6,000 lines, about 15 ms) when SDL opens its input method: it composes
//   accented letters from dead keys, and the program takes digits, Enter,
//   Backspace and Esc alone; a composed letter is passed over like any other.
// - A session bus that is not there: with no address and no user bus to find,
//   libdbus would launch one (dbus-launch, searched for along PATH), and SDL
//   would ask it for a screen saver and an input method it cannot have.
void skip_unused_services() {
  if (!std::getenv("XCOMPOSEFILE")) ::setenv("XCOMPOSEFILE", "/dev/null", 0);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string user_bus = runtime && runtime[0] == '/' ? std::string(runtime) + "/bus" : std::string();
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") && (user_bus.empty() || ::access(user_bus.c_str(), F_OK) != 0))
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
}

// The largest whole factor at which the screen fits the usable part of the
// desktop, less a title bar.
int first_scale(int width, int height) {
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return 1;
  int k = std::min(usable.w / width, (usable.h - 48) / height);
  return std::max(k, 1);
}

// The part of `frame` that differs from the frame on the display, as a rectangle;
// false when nothing differs. Only `rows` are compared.
bool changed_part(const std::vector<uint8_t>& frame, int width, int height, const screen::Rows& rows,
                  SDL_Rect& part) {
  if (full_repaint || shown_w != width || shown_h != height || shown.size() != frame.size()) {
    part = {0, 0, width, height};
    return true;
  }
  int top = -1, bottom = -1, left = width, right = -1;
  rows.each([&](int y) {
    if (y >= height) return;
    const uint8_t* a = frame.data() + size_t(y) * width;
    const uint8_t* b = shown.data() + size_t(y) * width;
    if (std::memcmp(a, b, size_t(width)) == 0) return;
    if (top < 0) top = y;
    bottom = y;
    int l = 0, r = width - 1;
    while (a[l] == b[l]) ++l;
    while (a[r] == b[r]) --r;
    left = std::min(left, l), right = std::max(right, r);
  });
  if (top < 0) return false;
  part = {left, top, right - left + 1, bottom - top + 1};
  return true;
}

void fill(SDL_Surface* s, int x, int y, int w, int h, Uint32 colour) {
  SDL_Rect r{x, y, w, h};
  if (w > 0 && h > 0) SDL_FillRect(s, &r, colour);
}

// The black bands around the scaled screen.
void letterbox(SDL_Surface* s, const Placement& p, int width, int height) {
  Uint32 black = SDL_MapRGB(s->format, 0, 0, 0);
  int w = width * p.scale, h = height * p.scale;
  fill(s, 0, 0, s->w, p.y, black);
  fill(s, 0, p.y + h, s->w, s->h - (p.y + h), black);
  fill(s, 0, p.y, p.x, h, black);
  fill(s, p.x + w, p.y, s->w - (p.x + w), h, black);
}

// Screen pixels of `part` into the surface, each a scale x scale square.
void draw(SDL_Surface* s, const Placement& p, const std::vector<uint8_t>& frame, int width, const SDL_Rect& part) {
  Uint32 colour[16];
  for (int i = 0; i < 16; ++i)
    colour[i] = SDL_MapRGB(s->format, screen::kPalette[i].r, screen::kPalette[i].g, screen::kPalette[i].b);
  SDL_Rect clip{0, 0, s->w, s->h};
  for (int y = part.y; y < part.y + part.h; ++y) {
    int top = p.y + y * p.scale;
    if (top + p.scale <= 0 || top >= s->h) continue;
    const uint8_t* row = frame.data() + size_t(y) * width;
    if (s->format->BytesPerPixel == 4) {
      int rows = std::min(top + p.scale, s->h) - std::max(top, 0);
      Uint32* out = reinterpret_cast<Uint32*>(static_cast<uint8_t*>(s->pixels) + size_t(std::max(top, 0)) * s->pitch);
      // The part's host pixels on this row, clipped to the surface.
      int first = std::max(p.x + part.x * p.scale, 0), last = std::min(p.x + (part.x + part.w) * p.scale, s->w);
      if (first >= last) continue;
      int x = (first - p.x) / p.scale, left = p.x + x * p.scale;
      for (int i = first; i < last; ++x, left += p.scale)
        for (Uint32 c = colour[row[x]]; i < last && i < left + p.scale; ++i) out[i] = c;
      for (int r = 1; r < rows; ++r)  // the other rows of the square are copies of the first
        std::memcpy(reinterpret_cast<uint8_t*>(out) + size_t(r) * s->pitch + size_t(first) * 4, out + first,
                    size_t(last - first) * 4);
    } else {  // an unusual pixel size: slower, but right
      for (int x = part.x; x < part.x + part.w; ++x) {
        SDL_Rect r{p.x + x * p.scale, top, p.scale, p.scale};
        if (SDL_IntersectRect(&r, &clip, &r)) SDL_FillRect(s, &r, colour[row[x]]);
      }
    }
  }
}

}  // namespace

Placement place(int window_w, int window_h, int width, int height) {
  int k = std::max(1, std::min(window_w / width, window_h / height));
  return {k, (window_w - width * k) / 2, (window_h - height * k) / 2};
}

bool open(int width, int height, bool fullscreen, std::string& why) {
  // Mickeys are host pixels, whatever the window's size.
  SDL_SetHint(SDL_HINT_MOUSE_RELATIVE_SCALING, "0");
  // The window's own surface, not a texture: no OpenGL is loaded or probed.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // Signals are the platform's affair, not SDL's (a break ends the program).
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // A touch is the device's to turn into the mouse (window_pointer.cpp), and
  // the mouse is no touch.
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
  SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
  catch_x_errors();
  skip_unreachable_wayland();
  skip_unused_services();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    why = std::string("no display could be opened (") + SDL_GetError() + ")";
    return false;
  }
  const char* named = std::getenv("SDL_VIDEODRIVER");
  if (stand_in_driver(SDL_GetCurrentVideoDriver()) && !(named && *named)) {
    SDL_Quit();
    why = "no display could be opened";
    return false;
  }
  int k = first_scale(width, height);
  int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED, w = width * k, h = height * k;
  Uint32 flags = SDL_WINDOW_RESIZABLE;
  SDL_DisplayMode desktop;
  if (fullscreen && SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
    // The whole screen from the start, without a frame: a station's bare X
    // server has no window manager to carry out the full-screen request.
    x = y = 0, w = desktop.w, h = desktop.h;
    flags = SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS;
  }
  // A station's window keeps the keyboard to itself, so that a respondent
  // cannot switch away to the desktop (Alt+Tab, the Super key); Esc and Ctrl-C
  // still reach the program.
  if (fullscreen) SDL_SetHint(SDL_HINT_ALLOW_ALT_TAB_WHILE_GRABBED, "0");
  win = SDL_CreateWindow("qsurvey", x, y, w, h, flags);
  if (!win) {
    why = std::string("no window could be opened (") + SDL_GetError() + ")";
    SDL_Quit();
    return false;
  }
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  bool on_x11 = SDL_GetWindowWMInfo(win, &info) && info.subsystem == SDL_SYSWM_X11;
  x_window = on_x11 ? info.info.x11.window : 0;
  x_display = on_x11 ? info.info.x11.display : nullptr;
  closing = false;
  SDL_SetWindowMinimumSize(win, width, height);
  if (fullscreen) SDL_SetWindowKeyboardGrab(win, SDL_TRUE);
  SDL_ShowCursor(SDL_DISABLE);
  SDL_SetRelativeMouseMode(SDL_TRUE);  // refused by the stand-in drivers, which is fine
  SDL_StartTextInput();
  // The window is black from the start, and wherever it is uncovered or
  // grows, painted so by the server: a whole frame then sends only what is on
  // it (repaint_on_black).
  if (x_display) {
    XSetWindowBackground(x_display, x_window, BlackPixel(x_display, DefaultScreen(x_display)));
    XClearWindow(x_display, x_window);
  }
  requests_made = true;
  shown.clear();
  shown_on_w = shown_on_h = 0;
  full_repaint = true;
  return true;
}

bool is_open() { return win != nullptr; }

void close() {
  if (!win) return;
  closing = true;
  SDL_SetRelativeMouseMode(SDL_FALSE);
  SDL_DestroyWindow(win);
  win = nullptr;
  x_window = 0;
  x_display = nullptr;
  SDL_Quit();
}

bool can_wait() { return win && x_display; }

bool wait(int timeout_ms) {
  if (!can_wait()) return false;
  // What SDL or Xlib may already hold is fetched first: a wait would not see
  // it. Fetching also sends what SDL left in Xlib's buffer, and nothing is
  // asked of the server between a fetch and the sleep but through `show`.
  if (requests_made || XEventsQueued(x_display, QueuedAlready) > 0 ||
      SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) {
    requests_made = false;
    return true;
  }
  // The breaks are let in only inside the sleep, so that one caught before it
  // is taken here rather than slept through.
  sigset_t breaks, before;
  sigemptyset(&breaks);
  sigaddset(&breaks, SIGINT);
  sigaddset(&breaks, SIGTERM);
  sigaddset(&breaks, SIGHUP);
  sigprocmask(SIG_BLOCK, &breaks, &before);
  device::check_break();
  pollfd connection{ConnectionNumber(x_display), POLLIN, 0};
  timespec limit{timeout_ms / 1000, long(timeout_ms % 1000) * 1000000L};
  int ready = ::ppoll(&connection, 1, timeout_ms < 0 ? nullptr : &limit, &before);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return ready > 0;
}

bool to_screen(float fx, float fy, int width, int height, float& x, float& y) {
  int w = 0, h = 0;
  if (!win || width <= 0 || height <= 0) return false;
  SDL_GetWindowSize(win, &w, &h);
  Placement p = place(w, h, width, height);
  x = (fx * float(w) - float(p.x)) / float(p.scale);
  y = (fy * float(h) - float(p.y)) / float(p.scale);
  return true;
}

void repaint() { full_repaint = true; }
bool needs_repaint() { return full_repaint; }

uint32_t frame_ms() {
  SDL_DisplayMode mode;
  int rate = win && SDL_GetWindowDisplayMode(win, &mode) == 0 ? mode.refresh_rate : 0;
  if (rate <= 0) rate = 60;
  return std::max<uint32_t>(1, 1000 / uint32_t(rate));
}

// A whole frame on a window the server has painted black (new, uncovered or
// resized): only the rows with something on them are drawn and sent, a band
// of rows at a time. A page is mostly black, and a new surface is memory that
// every pixel written has to be brought in for: this is most of the start's
// drawing spared. The surface's other rows are never sent before they are
// drawn, as every later frame draws the whole part it sends.
void repaint_on_black(SDL_Surface* s, const std::vector<uint8_t>& frame, int width, int height) {
  Placement p = place(s->w, s->h, width, height);
  std::vector<SDL_Rect> sent;
  SDL_Rect clip{0, 0, s->w, s->h};
  // Each pixel on the server is black or as last shown (where nothing was
  // uncovered): a row black now is sent only when it was not black before.
  bool before = shown.size() == frame.size();
  auto black_in = [&](const std::vector<uint8_t>& f, int y) {
    const uint8_t* row = f.data() + size_t(y) * width;
    return std::all_of(row, row + width, [](uint8_t c) { return c == 0; });
  };
  auto black = [&](int y) { return black_in(frame, y) && (!before || black_in(shown, y)); };
  if (SDL_MUSTLOCK(s)) SDL_LockSurface(s);
  for (int y = 0; y < height;) {
    if (black(y)) {
      ++y;
      continue;
    }
    int top = y;
    while (y < height && !black(y)) ++y;
    SDL_Rect band{0, top, width, y - top};
    draw(s, p, frame, width, band);
    SDL_Rect on_host{p.x, p.y + top * p.scale, width * p.scale, (y - top) * p.scale};
    if (SDL_IntersectRect(&on_host, &clip, &on_host)) sent.push_back(on_host);
  }
  if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
  if (!sent.empty()) SDL_UpdateWindowSurfaceRects(win, sent.data(), int(sent.size()));
}

void show(const std::vector<uint8_t>& frame, int width, int height, const screen::Rows& rows) {
  if (!win || width <= 0 || height <= 0) return;
  SDL_Surface* s = SDL_GetWindowSurface(win);
  if (!s) return;
  // Black on the server is known for a new window, and for one uncovered
  // where the frame was last shown; a resized one may keep its old picture
  // elsewhere, and is drawn whole.
  bool in_place = shown.empty() || (s->w == shown_on_w && s->h == shown_on_h);
  if (full_repaint && x_display && in_place) {
    repaint_on_black(s, frame, width, height);
    requests_made = true;
    shown = frame;
    shown_w = width, shown_h = height, shown_on_w = s->w, shown_on_h = s->h;
    full_repaint = false;
    return;
  }
  SDL_Rect part;
  if (!changed_part(frame, width, height, rows, part)) return;
  Placement p = place(s->w, s->h, width, height);
  if (SDL_MUSTLOCK(s)) SDL_LockSurface(s);
  bool whole = full_repaint || (part.w == width && part.h == height);
  if (whole) letterbox(s, p, width, height);
  draw(s, p, frame, width, part);
  if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
  if (whole) {
    SDL_UpdateWindowSurface(win);
  } else {
    SDL_Rect on_host{p.x + part.x * p.scale, p.y + part.y * p.scale, part.w * p.scale, part.h * p.scale};
    SDL_Rect clip{0, 0, s->w, s->h};
    if (SDL_IntersectRect(&on_host, &clip, &on_host)) SDL_UpdateWindowSurfaceRects(win, &on_host, 1);
  }
  requests_made = true;  // the update waits for the server's reply, reading what came before it
  if (whole) shown = frame;
  else
    for (int y = part.y; y < part.y + part.h; ++y)
      std::memcpy(shown.data() + size_t(y) * width, frame.data() + size_t(y) * width, size_t(width));
  shown_w = width, shown_h = height, shown_on_w = s->w, shown_on_h = s->h;
  full_repaint = false;
}

}  // namespace window::display
