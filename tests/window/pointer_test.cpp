// The window device's buttons and touch, fed with SDL events pushed into its
// queue and read back through the mouse driver as the program reads it: the
// device runs in this process on SDL's offscreen driver, so no display is needed.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/bringup.h"
#include "platform/graphics.h"
#include "platform/mouse_driver.h"
#include "platform/window/window.h"

namespace {

struct Regs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
};

Regs call(uint16_t function) {
  Regs r;
  r.ax = function;
  mousedrv::service(r.ax, r.bx, r.cx, r.dx);
  return r;
}

class WindowPointer : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(bringup::screen_on(window::device()), 0);
    call(0);  // the pointer in the middle, the whole screen its range
  }
  void TearDown() override { bgi::closegraph(); }

  static void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
  static void button(bool down, Uint32 which = 0, Uint8 number = SDL_BUTTON_LEFT) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.which = which;
    e.button.button = number;
    push(e);
  }
  static void finger(Uint32 type, float x, float y, SDL_FingerID id = 1) {
    SDL_Event e{};
    e.type = type;
    e.tfinger.touchId = 1;
    e.tfinger.fingerId = id;
    e.tfinger.x = x, e.tfinger.y = y;
    push(e);
  }
};

// Host button changes ('d' down, 'u' up) between the program's reads of the
// buttons ('3' function 3, '5' function 5), and what each read says.
TEST_F(WindowPointer, EveryClickIsSeenAsOnePressThenOneRelease) {
  struct Case {
    const char* steps;
    const char* reads;  // the left button at each read: 1 down, 0 up
  } cases[] = {
      {"du5353", "1000"},       // a click between two polls: seen once by either function
      {"du3333", "1000"},
      {"d3u3d3u33", "10100"},   // slow clicks as they come
      {"d3ud333", "1011"},      // a release and a new press before a look: both seen, in order
      {"dudu3333", "1000"},     // two clicks before the program looked: one click
      {"d33u3", "110"},         // a button held is down as long as it is held
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    call(0);
    call(3), call(3);  // whatever the case before left is given back
    std::string reads;
    for (const char* s = c.steps; *s; ++s) {
      if (*s == 'd' || *s == 'u') button(*s == 'd');
      else reads += (*s == '3' ? call(3).bx : call(5).ax) == 1 ? '1' : '0';
    }
    EXPECT_EQ(reads, c.reads);
    button(false);
  }
}

// Function 5 still counts the presses and answers where the last one was.
TEST_F(WindowPointer, PressCountAndRightButtonAsBefore) {
  button(true, 0, SDL_BUTTON_RIGHT);
  button(false, 0, SDL_BUTTON_RIGHT);
  button(true, 0, SDL_BUTTON_MIDDLE);  // not on the PC's mouse
  Regs r = call(3);
  EXPECT_EQ(r.bx, 2);
  EXPECT_EQ(call(3).bx, 0);
  button(true);
  button(false);
  Regs left;
  left.bx = 0;
  left.ax = 5;
  mousedrv::service(left.ax, left.bx, left.cx, left.dx);
  EXPECT_EQ(left.ax, 1);
  EXPECT_EQ(left.bx, 1);  // one press
  EXPECT_EQ(left.cx, 320);
  EXPECT_EQ(left.dx, 240);
  EXPECT_EQ(call(3).bx, 0);
}

// A tap is a press at the point tapped and a release, once: SDL's mouse events
// made from the touch are not taken as a second click.
TEST_F(WindowPointer, TapPressesAtThePointOnce) {
  SDL_Window* win = SDL_GetWindowFromID(1);
  ASSERT_NE(win, nullptr);
  SDL_SetWindowSize(win, 1340, 1000);  // the screen doubled, 30 and 20 pixels in
  finger(SDL_FINGERDOWN, (30 + 2 * 100 + 1) / 1340.0f, (20 + 2 * 400 + 1) / 1000.0f);
  button(true, SDL_TOUCH_MOUSEID);
  finger(SDL_FINGERUP, (30 + 2 * 100 + 1) / 1340.0f, (20 + 2 * 400 + 1) / 1000.0f);
  button(false, SDL_TOUCH_MOUSEID);
  Regs r = call(3);
  EXPECT_EQ(r.bx, 1);
  EXPECT_EQ(r.cx, 100);
  EXPECT_EQ(r.dx, 400);
  EXPECT_EQ(call(3).bx, 0);
  EXPECT_EQ(call(3).bx, 0);
  EXPECT_EQ(call(11).dx, 0);  // putting the pointer under the finger is no motion
}

// A finger moving while down takes the pointer with it: the same distance in
// pixels, counted in mickeys (2 a pixel down), so a quick swipe is a flick.
// A second finger is not a mouse's.
TEST_F(WindowPointer, SwipeMovesThePointerWithTheFinger) {
  finger(SDL_FINGERDOWN, 0.25f, 0.5f);
  finger(SDL_FINGERDOWN, 0.75f, 0.75f, 2);
  Regs r = call(3);
  EXPECT_EQ(r.bx, 1);
  EXPECT_EQ(r.cx, 160);
  EXPECT_EQ(r.dx, 240);
  finger(SDL_FINGERMOTION, 0.25f + 10 / 640.0f, 0.5f + 30 / 480.0f);
  finger(SDL_FINGERMOTION, 0.75f, 0.1f, 2);
  finger(SDL_FINGERUP, 0.75f, 0.1f, 2);
  r = call(3);
  EXPECT_EQ(r.bx, 1);
  EXPECT_EQ(r.cx, 170);
  EXPECT_EQ(r.dx, 270);
  Regs motion = call(11);
  EXPECT_EQ(int16_t(motion.cx), 10);
  EXPECT_EQ(int16_t(motion.dx), 60);
  finger(SDL_FINGERUP, 0.25f + 10 / 640.0f, 0.5f + 30 / 480.0f);
  EXPECT_EQ(call(3).bx, 0);
}

}  // namespace
