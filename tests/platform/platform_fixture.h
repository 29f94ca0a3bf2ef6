// What every platform test starts from: the headless session-script device with
// a script of the test's own, and, for drawing tests, graphics mode entered the
// way the program enters it (both drivers registered, adapter detected).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/bringup.h"
#include "platform/device.h"
#include "platform/graphics.h"
#include "platform/interrupts.h"
#include "platform/screen.h"

namespace ptest {

// Picks the script device with `script`; its clock starts again at 0.
inline void use_script(const std::string& script) { device::use_script_text(script.c_str(), "test"); }

// Script device, then graphics mode on the script's adapter (VGA unless it says
// otherwise). Returns graphresult.
inline int enter_graphics(const std::string& script = "adapter vga\n") { return bringup::headless_screen(script, "test"); }

// One call of the mouse driver through interrupt 33h.
struct Mouse {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
};
inline Mouse int33(uint16_t ax, uint16_t cx = 0, uint16_t dx = 0, uint16_t bx = 0) {
  dos::REGS r{};
  r.x.ax = ax, r.x.bx = bx, r.x.cx = cx, r.x.dx = dx;
  dos::int86(0x33, &r, &r);
  return {r.x.ax, r.x.bx, r.x.cx, r.x.dx};
}

// The colour index at (x, y) of the video memory, -1 off the screen.
inline int at(int x, int y) {
  const screen::Memory& m = screen::memory;
  if (x < 0 || y < 0 || x >= m.width || y >= m.height) return -1;
  return m.pixels[y * m.width + x];
}

// Bounding box of the pixels of colour `c`; empty (left > right) when there are none.
struct Box {
  int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
  int count = 0;
  bool empty() const { return count == 0; }
};
inline Box box_of(int c) {
  Box b;
  for (int y = 0; y < screen::memory.height; ++y)
    for (int x = 0; x < screen::memory.width; ++x)
      if (at(x, y) == c) {
        b.left = std::min(b.left, x), b.right = std::max(b.right, x);
        b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
        ++b.count;
      }
  return b;
}

}  // namespace ptest
