// The mouse driver: the state a resident driver keeps (pointer, range, buttons,
// motion counters, cursor visibility) and the interrupt 33h functions the
// program calls. Devices report motion in mickeys and button changes; the
// driver turns mickeys into pixels and keeps the pointer inside its range.
// The cursor is never drawn into the video memory: a device reads its place
// and visibility when it composes a frame (screen::compose).
#include "platform/mouse_driver.h"

#include <algorithm>

#include "platform/device.h"
#include "platform/recorder.h"
#include "platform/screen.h"

namespace mousedrv {

const char* const kCursorShape[kCursorHeight] = {
    "X",
    "XX",
    "X.X",
    "X..X",
    "X...X",
    "X....X",
    "X.....X",
    "X......X",
    "X.......X",
    "X........X",
    "X.....XXXX",
    "X..X..X",
    "X.X X..X",
    "XX  X..X",
    "X    X..X",
    "     XXX",
};

namespace {
struct State {
  int x = 0, y = 0;
  int min_x = 0, max_x = 639, min_y = 0, max_y = 479;
  int visibility = -1;        // the driver's show counter: shown while 0
  int16_t count_x = 0, count_y = 0;  // mickeys since function 11 was last called
  int frac_x = 0, frac_y = 0;        // mickeys not yet turned into a pixel
  bool down[2] = {false, false};
  uint16_t presses[2] = {0, 0};
  int press_x[2] = {0, 0}, press_y[2] = {0, 0};
};
State m;

uint64_t reads = 0;  // of the buttons by the program; never reset
void clamp() {
  m.x = std::clamp(m.x, m.min_x, m.max_x);
  m.y = std::clamp(m.y, m.min_y, m.max_y);
}

void reset() {
  bool down[2] = {m.down[0], m.down[1]};
  m = State{};
  m.down[0] = down[0], m.down[1] = down[1];  // the hand on the mouse does not move
  int width = screen::memory.width > 0 ? screen::memory.width : 640;
  int height = screen::memory.height > 0 ? screen::memory.height : 480;
  m.max_x = width - 1, m.max_y = height - 1;
  m.x = width / 2, m.y = height / 2;
}

uint16_t buttons_now() { return uint16_t((m.down[kLeft] ? 1 : 0) | (m.down[kRight] ? 2 : 0)); }
}  // namespace

bool present() { return device::active().mouse_present(); }

void motion(int dx, int dy) {
  m.count_x = int16_t(uint16_t(m.count_x) + uint16_t(dx));
  m.count_y = int16_t(uint16_t(m.count_y) + uint16_t(dy));
  m.frac_x += dx;
  m.frac_y += dy;
  int px = m.frac_x / kMickeysPerPixelX, py = m.frac_y / kMickeysPerPixelY;
  m.frac_x -= px * kMickeysPerPixelX;
  m.frac_y -= py * kMickeysPerPixelY;
  long nx = long(m.x) + px, ny = long(m.y) + py;
  m.x = int(std::clamp<long>(nx, m.min_x, m.max_x));
  m.y = int(std::clamp<long>(ny, m.min_y, m.max_y));
  recorder::motion(dx, dy);
}

void place(int x, int y) {
  m.x = x, m.y = y;
  clamp();
  recorder::place(x, y);
}

void button(Button which, bool down) {
  if (down && !m.down[which]) {
    ++m.presses[which];
    m.press_x[which] = m.x, m.press_y[which] = m.y;
  }
  m.down[which] = down;
  recorder::button(which, down);
}

uint64_t button_reads() { return reads; }

bool button_down(Button which) { return m.down[which]; }

void (*poll_observer)() = nullptr;

bool cursor_shown() { return m.visibility == 0 && screen::memory.on; }
int cursor_x() { return m.x; }
int cursor_y() { return m.y; }

static void set_range(int16_t lo, int16_t hi, int& min, int& max) {
  min = std::min(lo, hi), max = std::max(lo, hi);
  clamp();
}

// A look of a widget's polling, answered.
static void polled() {
  if (poll_observer) poll_observer();
}

void service(uint16_t& ax, uint16_t& bx, uint16_t& cx, uint16_t& dx) {
  switch (ax) {
    case 0:  // reset: installed, two buttons
      reset();
      ax = 0xFFFF, bx = 2;
      break;
    case 1:  // show cursor
      if (m.visibility < 0) ++m.visibility;
      break;
    case 2:  // hide cursor
      --m.visibility;
      break;
    case 3:  // position and buttons; a busy-poll point
      device::active().idle();
      bx = buttons_now(), cx = uint16_t(m.x), dx = uint16_t(m.y);
      ++reads;
      break;
    case 5: {  // button press information for button BX
      device::active().sync();
      int which = bx == 1 ? kRight : kLeft;
      ax = buttons_now();
      ++reads;
      bx = m.presses[which];
      cx = uint16_t(m.press_x[which]), dx = uint16_t(m.press_y[which]);
      m.presses[which] = 0;
      polled();
      break;
    }
    case 7:
      set_range(int16_t(cx), int16_t(dx), m.min_x, m.max_x);
      break;
    case 8:
      set_range(int16_t(cx), int16_t(dx), m.min_y, m.max_y);
      break;
    case 11:  // motion counters since the last call
      device::active().sync();
      cx = uint16_t(m.count_x), dx = uint16_t(m.count_y);
      m.count_x = m.count_y = 0;
      polled();
      break;
    default:
      break;
  }
}

}  // namespace mousedrv
