// The window device: the stand-in PC run on the host's display, mouse,
// keyboard and clock, through SDL2. It feeds host input into the same emulated
// hardware the session script feeds (mousedrv::motion; the buttons through
// host_pointer.h so that no click is lost, touch through window_pointer.cpp;
// keyboard::press and put) and shows screen::compose in the window
// (window_display.cpp). Start with kOps at the bottom, then `run_until`, the one
// loop in which the device waits: it takes host events as they come and looks
// at the screen once a display frame, so waiting costs next to nothing.
//
// Settings, read when the window opens: QSURVEY_FULLSCREEN=1 fills the screen
// (for a station); SDL_VIDEODRIVER names SDL's video driver, and naming
// "offscreen" or "dummy" there runs without a display.
#include <SDL.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/host_pointer.h"
#include "platform/keyboard.h"
#include "platform/mouse_driver.h"
#include "platform/polling.h"
#include "platform/screen.h"
#include "platform/window/window.h"
#include "platform/window/window_display.h"
#include "platform/window/window_keys.h"
#include "platform/window/window_pointer.h"

namespace window {

namespace {

uint64_t start_ticks = 0;        // SDL's clock at the start of the run
std::string why_not;             // why the window did not open, for initgraph
bool swallow_text = false;       // the text of the key just pressed is not typed
volatile sig_atomic_t in_sdl = 0;  // the device is inside SDL (a break may land there)

// The screen as last presented: the video memory without the cursor, and the
// cursor. Only the rows drawn on since are compared with it.
std::vector<uint8_t> seen_pixels;
screen::ShownCursor seen_cursor;
uint64_t next_look_us = 0;  // a look at the screen is due from then on
std::vector<uint8_t> frame;

// When a poll may sleep, and how long, is the rule both real-time devices
// keep (platform/polling.h); this device tells it what it sees.
uint64_t last_fetch_us = 0;  // when new host events were last asked for
constexpr uint64_t kBreakCheckMs = 50;  // the longest sleep in SDL before a caught break is taken

uint64_t now_us() { return SDL_GetPerformanceCounter() / (SDL_GetPerformanceFrequency() / 1000000); }

void deliver(const SDL_Event& e) {
  switch (e.type) {
    // A touch comes as touch alone: the mouse events SDL may make of it are
    // not taken, or a tap would count twice.
    case SDL_MOUSEMOTION:
      if (e.motion.which != SDL_TOUCH_MOUSEID) mousedrv::motion(e.motion.xrel, e.motion.yrel);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      bool down = e.type == SDL_MOUSEBUTTONDOWN;
      if (e.button.which == SDL_TOUCH_MOUSEID) break;
      if (e.button.button == SDL_BUTTON_LEFT) host_pointer::button(mousedrv::kLeft, down);
      if (e.button.button == SDL_BUTTON_RIGHT) host_pointer::button(mousedrv::kRight, down);
      break;  // the middle button is not on the PC's mouse
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: pointer::touch(e.tfinger, e.type); break;
    case SDL_KEYDOWN: {
      Stroke s = from_keydown(e.key.keysym);
      swallow_text = s.swallow_text;
      if (s.kind == Stroke::kKey) keyboard::press(s.key);
      if (s.kind == Stroke::kBreak) device::break_out(130);
      break;
    }
    case SDL_TEXTINPUT: {
      if (swallow_text) {
        swallow_text = false;
        break;
      }
      std::vector<uint8_t> values;
      from_text(e.text.text, values);
      for (uint8_t v : values) keyboard::put(v);
      break;
    }
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) device::break_out(130);
      if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
          e.window.event == SDL_WINDOWEVENT_RESTORED)
        display::repaint();
      break;
    case SDL_QUIT: device::break_out(130);
    default: break;
  }
}

// Takes every host event that has arrived; true when there was one. `fetch`
// asks the host for new events first; without it only those SDL already holds
// are taken (right after a wait, which has fetched them).
bool take_events(bool fetch = true) {
  if (!display::is_open()) return false;
  if (fetch) last_fetch_us = now_us();
  bool any = host_pointer::give_held();
  SDL_Event e;
  for (;;) {
    in_sdl = 1;
    int got = fetch ? SDL_PollEvent(&e) : SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    in_sdl = 0;
    if (!got) break;
    any = true;
    deliver(e);
  }
  if (any) polling::input();
  return any;
}

// New host events are asked for at most once a millisecond: what arrived
// since is not yet due, and asking costs system calls.
bool fetch_due() { return now_us() - last_fetch_us >= 1000; }

bool cursor_moved() { return seen_cursor.moved(); }

// Rows drawn on since the last look that differ from the frame last
// presented, waiting for the next look (a look comes once a display frame).
screen::Rows pending;

bool screen_changed() {
  return screen::memory.drawn.any() || pending.any() || display::needs_repaint() || cursor_moved();
}

// Between two looks, rows drawn again as they were presented are dropped at
// once, and only rows that differ wait for the next look: a loop that draws
// the same pixels over and over (the blinking block between two of its
// phases) keeps nothing waiting, and the host is not woken for a look that
// would find nothing to present. False when the next look shows everything
// anyway (the display asked for it, or nothing was presented yet).
bool settle_drawn() {
  const screen::Memory& m = screen::memory;
  size_t width = size_t(m.width), size = width * size_t(m.height);
  if (!m.drawn.any()) return !display::needs_repaint() && seen_pixels.size() == size;
  polling::drew();
  screen::Rows rows = screen::take_drawn();
  if (display::needs_repaint() || seen_pixels.size() != size) return false;
  rows.add(pending);  // a row may have been drawn back as it was shown
  pending.clear();
  rows.each([&](int y) {
    if (std::memcmp(seen_pixels.data() + size_t(y) * width, m.pixels + size_t(y) * width, width) != 0)
      pending.add(y, y);
  });
  return true;
}

// Once a display frame at most: if the screen or the cursor changed, the new
// frame goes to the display. Only rows drawn on are compared, so a look after
// no drawing costs nothing, and drawing the same pixels again (the blinking
// block of the numeric field does so all the time) presents nothing.
void look() {
  if (!display::is_open() || !screen_changed()) return;
  bool in_place = settle_drawn();
  if (now_us() < next_look_us) return;
  const screen::Memory& m = screen::memory;
  size_t width = size_t(m.width), size = width * size_t(m.height);
  screen::Rows changed;
  if (!in_place) {
    seen_pixels.assign(m.pixels, m.pixels + size);
    if (m.height > 0) changed.add(0, m.height - 1);
  } else {
    pending.each([&](int y) {
      std::memcpy(seen_pixels.data() + size_t(y) * width, m.pixels + size_t(y) * width, width);
      changed.add(y, y);
    });
  }
  pending.clear();
  if (cursor_moved()) seen_cursor.add_rows(changed);
  if (!changed.any()) return;
  // Drawing under the cursor lays it again.
  if (mousedrv::cursor_shown()) screen::cursor_rows(mousedrv::cursor_y(), changed);
  seen_cursor.presented();
  screen::compose_rows(frame, changed);
  in_sdl = 1;
  display::show(frame, m.width, m.height, changed);
  in_sdl = 0;
  next_look_us = now_us() + uint64_t(display::frame_ms()) * 1000;
}

// Sleeps until a host event may have come or `timeout_us` has passed, but
// wakes for the next look at the screen when a change waits for it; true when
// new events are to be fetched. On X11 the sleep watches the display
// connection and a break ends it; otherwise SDL sleeps, and on through a
// signal, so it wakes at least every 50 ms to take a break (a quiet poll may
// sleep to the next timer tick, up to 55 ms, as `longest_ms` says).
bool wait_event(uint64_t timeout_us, uint64_t longest_ms = kBreakCheckMs) {
  if (screen_changed() && display::is_open()) {
    uint64_t now = now_us();
    timeout_us = std::min(timeout_us, next_look_us > now ? next_look_us - now : 0);
  }
  bool fetch = false;
  int ms = int(std::min<uint64_t>((timeout_us + 999) / 1000, INT32_MAX));
  if (ms > 0) {
    in_sdl = 1;
    if (display::can_wait()) {
      fetch = display::wait(ms);
    } else {
      ms = int(std::min<uint64_t>(uint64_t(ms), longest_ms));
      // SDL's own wait fetches what comes: nothing is left to fetch after it.
      if (display::is_open()) SDL_WaitEventTimeout(nullptr, ms);
      else SDL_Delay(Uint32(ms));
    }
    in_sdl = 0;
    last_fetch_us = now_us();
  }
  device::check_break();
  return fetch;
}

// Sleeps until host input comes: the program is in a pass it repeats until
// then. SDL is still given a turn now and then, as it keeps the screen saver
// away while it is given turns.
constexpr int kLongestSleepMs = 20000;
void wait_for_input() {
  for (;;) {
    in_sdl = 1;
    display::wait(kLongestSleepMs);
    in_sdl = 0;
    device::check_break();
    if (take_events(true)) return;
  }
}

// The device's waiting: events and looks until `until_us`, or, with
// `until_input`, until a host event has been taken.
void run_until(uint64_t until_us, bool until_input) {
  for (bool fetch = fetch_due();;) {
    bool got = take_events(fetch);
    if (until_input && got) return;  // no look: the program answers the input first
    look();
    uint64_t now = now_us();
    if (now >= until_us) return;
    fetch = wait_event(until_us - now);
  }
}

bool drivers_present() { return true; }
device::Adapter detect() { return device::Adapter::kVga; }

bool open(int width, int height, const char** why) {
  const char* full = std::getenv("QSURVEY_FULLSCREEN");
  bool fullscreen = full && std::strcmp(full, "1") == 0;
  if (!display::open(width, height, fullscreen, why_not)) {
    *why = why_not.c_str();
    return false;
  }
  seen_pixels.clear();
  pending.clear();
  frame.clear();
  next_look_us = 0;
  look();
  next_look_us = 0;  // the black screen of a new mode keeps no frame's wait from the first page
  return true;
}

void close() {
  in_sdl = 1;
  display::close();
  in_sdl = 0;
}

bool mouse_present() { return true; }

uint32_t now() {
  polling::clock_read();
  return uint32_t(SDL_GetTicks64() - start_ticks);
}

// The milliseconds to the next tick of the PC timer, 18.2 a second (dos::clock).
uint64_t to_next_tick() { return dos::ms_to_next_tick(SDL_GetTicks64() - start_ticks); }

// A busy poll: the next host event, or one millisecond, whichever comes first;
// once the program has polled for a while, the next event or the next tick
// when it reads the clock, and the next event alone when it does not (it
// then waits for nothing but input: the unrecognised-kind screen's key).
void idle() {
  if (host_pointer::give_held()) {  // a button change held back until this look
    polling::looked();
    polling::busy_input();
    return;
  }
  // After input there is no look: the program answers it first, and its
  // answer should not wait a display frame behind a look at the old screen.
  // Deep in a run of polls the wait below asks for input itself.
  if (!polling::long_run() && take_events(fetch_due())) {
    polling::looked();
    polling::busy_input();
    return;
  }
  look();
  bool fetch = false;
  switch (polling::busy_poll(!screen_changed() && display::can_wait())) {
    case polling::Wait::kNone: return;
    case polling::Wait::kInput: wait_for_input(); polling::busy_input(); return;
    case polling::Wait::kMillisecond: fetch = wait_event(1000); break;
    case polling::Wait::kTick:
      fetch = wait_event(to_next_tick() * 1000, std::max<uint64_t>(kBreakCheckMs, to_next_tick()));
      break;
  }
  if (take_events(fetch)) polling::busy_input();
  else look();
}

// A delay. When the pass before it repeats (polling.h), the host sleeps until
// input comes, and the delay then ends where the one of the pass in which the
// input came would have ended: the program sees the same input at the same
// point of its passes, and only the passes without any are left out.
void sleep(uint32_t milliseconds) {
  uint64_t start = now_us(), step = uint64_t(milliseconds) * 1000, until = start + step;
  if (polling::delay_repeats(milliseconds, !screen_changed() && display::can_wait())) {
    wait_for_input();
    until = polling::delay_end(until, now_us(), step);
  }
  run_until(until, false);  // what comes now is the next pass's input
}

void wait_key() {
  polling::end_busy();
  while (!keyboard::waiting()) run_until(now_us() + 1000000, true);
}

// Input due now: what arrived since the last millisecond is not yet due, so the
// host is asked at most once a millisecond (the blink wait reads the clock on
// every pass).
void sync() {
  polling::looked();
  take_events(fetch_due());
  look();
}

// A break: the window goes at once. When the break lands inside SDL, SDL is
// not entered again; the process's end then closes the display connection,
// which takes the window and the mouse grab with it.
void release() {
  if (in_sdl || !display::is_open()) return;
  in_sdl = 1;
  display::close();
}

const device::Ops kOps = {"window", nullptr, drivers_present, detect, open,     close, mouse_present,
                          now,      idle,            sleep,  wait_key, sync,  release};

}  // namespace

const device::Ops& device() {
  start_ticks = SDL_GetTicks64();
  return kOps;
}

}  // namespace window

// The module's one entry point (platform/window_module.h), called once when
// the machine enters graphics mode on the window.
extern "C" __attribute__((visibility("default"))) const device::Ops* qsurvey_window_device() {
  return &window::device();
}
