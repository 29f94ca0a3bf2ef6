// The web device: the browser's canvas, mouse, touchscreen, keyboard and clock
// fed into the same emulated hardware the window and the session script feed.
// The page queues the browser's input events (web_library.js); the device takes
// them whenever the program polls, and yields to the browser only in `rest`,
// the one place it waits: there the screen, if it changed, goes to the canvas,
// and the browser gets to paint and to deliver new events. ASYNCIFY turns that
// wait into a return to the browser's event loop and back.
//
// The mouse counts one CSS pixel of motion as one mickey, as a station's mouse
// counts its own; buttons and the finger go through the hold-back every real
// time device shares (platform/host_pointer.h), so no quick click is lost.
// Start with kOps at the bottom.
#include "platform/web/web.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/graphics.h"
#include "platform/host_pointer.h"
#include "platform/keyboard.h"
#include "platform/mouse_driver.h"
#include "platform/polling.h"
#include "platform/recorder.h"
#include "platform/screen.h"
#include "platform/textfile.h"

extern "C" {
// In web_library.js.
double qsurvey_web_now();                           // ms of the browser's monotonic clock
void qsurvey_web_open(int width, int height);       // the canvas in the mode's size, "click to begin"
int qsurvey_web_begun();                            // the respondent has pressed to begin
void qsurvey_web_show(const uint32_t* rgba, int width, int height, int top, int rows);  // rows top.. changed
int qsurvey_web_next_event(int* event);             // the oldest input queued: kind and 3 values; 0 if none
void qsurvey_web_wait(int milliseconds);            // yields until an event comes or the time has passed
void qsurvey_web_close(int whole);                  // graphics mode left; whole: the question file read to its end
void qsurvey_web_keys(int wanted);                  // the program waits for keys, or no longer does
}

namespace web {

namespace {

// What the page queues, as web_library.js numbers them.
enum Kind { kMotion = 1, kButton, kFingerDown, kFingerMove, kFingerUp, kChar, kNamedKey };
// A finger's point comes in 1/16 screen pixels, to keep a slow swipe's fractions.
constexpr float kFingerUnit = 16.0f;
// The named keys, in the order of web_library.js's list of the browser's names.
const char* const kNamedKeys[] = {"Enter", "Esc",  "Backspace", "Tab",  "Up",   "Down", "Left",
                                  "Right", "Home", "End",       "PgUp", "PgDn", "Ins",  "Del",
                                  "F1",    "F2",   "F3",        "F4",   "F5",   "F6",   "F7",
                                  "F8",    "F9",   "F10",       "F11",  "F12"};

double start_ms = 0;  // the browser's clock at the start of the run
bool seen_screen = false;  // the canvas shows the screen as the program last drew it
screen::ShownCursor seen_cursor;
std::vector<uint8_t> frame;  // the screen with the cursor, as the canvas shows it
std::vector<uint8_t> was;    // the rows of `frame` a look composes again, as they were before it
// The frame in the canvas's pixels, a word each: red, green, blue, opaque in
// memory order. The page paints straight from here, without a copy.
uint32_t rgba[screen::kMaxWidth * screen::kMaxHeight];
uint32_t canvas_colours[16];

// When a poll may sleep, and how long, is the rule both real-time devices keep
// (platform/polling.h): here a sleep is a return to the browser until an
// input is queued or its time is up.
constexpr int kLongestWaitMs = 1 << 30;  // "until input": a timer the browser never fires in a run

// Whether the program waits for keys: it looks for one again and again (a
// numeric field's blink wait, a screen a key ends) with no look at the mouse
// and no delay between, or waits in the key read. The page then offers its
// keypad where there is no keyboard; each of its keys comes back as a key
// typed. The program itself never knows: this is only what the device sees.
constexpr int kKeyLooksInARow = 3;
uint64_t seen_key_looks = 0;
int key_looks_in_a_row = 0;
bool keys_wanted = false;

void want_keys(bool wanted) {
  if (wanted != keys_wanted) qsurvey_web_keys(wanted ? 1 : 0);
  keys_wanted = wanted;
}

// At every busy poll: was it a look for a key?
void note_poll() {
  uint64_t looks = keyboard::looks();
  key_looks_in_a_row = looks != seen_key_looks ? key_looks_in_a_row + 1 : 0;
  seen_key_looks = looks;
  want_keys(key_looks_in_a_row >= kKeyLooksInARow);
}

void deliver(const int* e) {
  switch (e[0]) {
    case kMotion: mousedrv::motion(e[1], e[2]); break;
    case kButton: host_pointer::button(mousedrv::Button(e[1]), e[2] != 0); break;
    case kFingerDown: host_pointer::finger_down(float(e[1]) / kFingerUnit, float(e[2]) / kFingerUnit); break;
    case kFingerMove: host_pointer::finger_moved(float(e[1]) / kFingerUnit, float(e[2]) / kFingerUnit); break;
    case kFingerUp: host_pointer::finger_up(float(e[1]) / kFingerUnit, float(e[2]) / kFingerUnit); break;
    case kChar: keyboard::put(uint8_t(e[1])); break;
    case kNamedKey: {
      keyboard::Key key;
      if (e[1] >= 0 && size_t(e[1]) < std::size(kNamedKeys) && keyboard::key_by_name(kNamedKeys[e[1]], key))
        keyboard::press(key);
      break;
    }
    default: break;
  }
}

// Takes what the page has queued; true when there was input. A button change
// held back waits here for the program's next look at the buttons.
bool take_events() {
  bool any = host_pointer::give_held();
  int e[4];
  while (qsurvey_web_next_event(e)) {
    deliver(e);
    any = true;
  }
  if (any) polling::input();
  return any;
}

// The screen to the canvas, when it or the cursor changed since the last time:
// only the rows drawn on and those the cursor left or entered are composed,
// and of those only the rows that differ from what the canvas shows are
// converted and painted, each band of them with one call. A page's first look
// costs one pass over the screen; the looks while a page waits next to
// nothing, and a loop that draws the same pixels again and again (the
// blinking block within one of its phases) paints nothing, so the browser
// has no frame to make.
void look() {
  const screen::Memory& m = screen::memory;
  if (m.width == 0 || (seen_screen && !m.drawn.any() && !seen_cursor.moved())) return;
  size_t width = size_t(m.width);
  if (m.drawn.any()) polling::drew();
  screen::Rows rows = screen::take_drawn();
  bool whole = !seen_screen || frame.size() != width * size_t(m.height);
  if (whole) {
    screen::compose(frame, true);
    rows.add(0, m.height - 1);
  } else {
    seen_cursor.add_rows(rows);
    was.clear();
    rows.each([&](int y) {
      if (y < m.height) was.insert(was.end(), frame.begin() + ptrdiff_t(size_t(y) * width),
                                   frame.begin() + ptrdiff_t(size_t(y + 1) * width));
    });
    screen::compose_rows(frame, rows);
  }
  seen_screen = true;
  seen_cursor.presented();
  int top = -1, bottom = -1;
  auto paint = [&] {
    if (top >= 0) qsurvey_web_show(rgba, m.width, m.height, top, bottom - top + 1);
    top = -1;
  };
  size_t k = 0;  // the row's place in `was`
  rows.each([&](int y) {
    if (y >= m.height) return;
    const uint8_t* from = frame.data() + size_t(y) * width;
    if (!whole && std::memcmp(from, was.data() + k++ * width, width) == 0) return;
    uint32_t* to = rgba + size_t(y) * width;
    for (size_t x = 0; x < width; ++x) to[x] = canvas_colours[from[x] & 15];
    if (top >= 0 && y != bottom + 1) paint();
    if (top < 0) top = y;
    bottom = y;
  });
  paint();
  recorder::shown(bgi::clears);  // when the page reached the respondent: after the sync before it
}

// The one wait: the screen goes to the canvas, then the browser has its turn
// until an input comes or `ms` have passed.
void rest(int ms) {
  look();
  qsurvey_web_wait(ms);
}

// The browser's clock for the device's own waits; the program's reading of it
// is `now`, which the polling rule hears of.
uint32_t ms() { return uint32_t(qsurvey_web_now() - start_ms); }

// Returns once input has been taken: the program is in a pass it repeats
// until then.
void rest_until_input() {
  while (!take_events()) rest(kLongestWaitMs);
}

bool drivers_present() { return true; }
device::Adapter detect() { return device::Adapter::kVga; }

// Graphics mode: the canvas, and the "click to begin" screen before the first
// page. The press that begins (and takes the pointer) is the page's, not the
// program's: what came before it is dropped.
bool open(int width, int height, const char**) {
  qsurvey_web_open(width, height);
  while (!qsurvey_web_begun()) qsurvey_web_wait(kLongestWaitMs);  // the press wakes it
  int e[4];
  while (qsurvey_web_next_event(e)) {
  }
  seen_screen = false;
  return true;
}

// The last screen stays on the canvas, as a station's does until it is switched off.
// The page learns whether the run went through the whole questionnaire: its
// status is 0 after an Esc as well.
void close() {
  look();
  qsurvey_web_close(dos::question_file_ended() ? 1 : 0);
}

bool mouse_present() { return true; }
uint32_t now() {
  polling::clock_read();
  return ms();
}

uint32_t to_next_tick() { return uint32_t(dos::ms_to_next_tick(ms())); }

// A busy poll: as the window's (polling.h), a single look, a millisecond, the
// next tick or the next input, each cut short by an input.
// The screen goes to the canvas only before a wait: a single look at the
// mouse (the page loop's key test before a page is drawn, say) paints nothing.
void idle() {
  note_poll();
  if (take_events()) {
    polling::looked();
    polling::busy_input();
    return;
  }
  switch (polling::busy_poll(!seen_cursor.moved())) {
    case polling::Wait::kNone: return;
    case polling::Wait::kInput: rest_until_input(); polling::busy_input(); return;
    case polling::Wait::kMillisecond: rest(1); break;
    case polling::Wait::kTick: rest(int(to_next_tick())); break;
  }
  if (take_events()) polling::busy_input();
}

// A delay; when the pass before it repeats (polling.h), the page sleeps until
// input comes, and the delay ends on the grid of the passes left out.
void sleep(uint32_t milliseconds) {
  key_looks_in_a_row = 0;
  want_keys(false);
  uint32_t until = ms() + milliseconds;
  look();
  // What comes from here on is the next pass's input.
  if (polling::delay_repeats(milliseconds, !seen_cursor.moved())) {
    rest_until_input();
    until = uint32_t(polling::delay_end(until, ms(), milliseconds));
  }
  take_events();
  for (uint32_t t = ms(); t < until; t = ms()) {
    rest(int(until - t));
    take_events();
  }
}

void wait_key() {
  polling::end_busy();
  seen_key_looks = keyboard::looks();
  want_keys(true);
  take_events();
  while (!keyboard::waiting()) {
    rest(kLongestWaitMs);
    take_events();
  }
}

void sync() {
  polling::looked();
  take_events();
}

void release() { close(); }

const device::Ops kOps = {"web", nullptr, drivers_present, detect, open,     close, mouse_present,
                          now,   idle,    sleep,           wait_key, sync,  release};

}  // namespace

const device::Ops& device() {
  start_ms = qsurvey_web_now();
  for (int i = 0; i < 16; ++i) {
    const screen::Rgb& c = screen::kPalette[i];
    canvas_colours[i] = uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | 0xff000000u;
  }
  return kOps;
}

void continue_clock(uint32_t ms) { start_ms = qsurvey_web_now() - ms; }

}  // namespace web
