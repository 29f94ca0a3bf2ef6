// The graphics library: start-up and the drawing primitives on screen::memory.
// Every primitive clips to the screen, so coordinates anywhere in the 16-bit range,
// negative or past an edge, draw just what falls on the screen. Start with
// initgraph; the drawing calls follow in the order a page uses them.
#include "platform/graphics.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/device.h"
#include "platform/font.h"
#include "platform/screen.h"

namespace bgi {

const DriverImage EGAVGA_driver = {"EGAVGA", EGA};
const DriverImage CGA_driver = {"CGA", CGA};

namespace {
struct State {
  bool egavga = false, cga = false;  // drivers registered
  int result = grOk;                 // what graphresult reports next
  const char* why = nullptr;         // the device's reason for the last failure
  int colour = 15;
  int fill_colour = 15;
  int fill_pattern = 1;
  int text_size = 1;
  int cx = 0, cy = 0;  // current position for lineto
};
State g;

screen::Memory& vram = screen::memory;

inline void plot(int x, int y, int colour) {
  if (x < 0 || y < 0 || x >= vram.width || y >= vram.height) return;
  vram.pixels[y * vram.width + x] = static_cast<uint8_t>(colour & 15);
}

void fill(int left, int top, int right, int bottom, int colour) {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, vram.width - 1);
  bottom = std::min(bottom, vram.height - 1);
  if (left > right || top > bottom) return;
  for (int y = top; y <= bottom; ++y)
    std::memset(vram.pixels + y * vram.width + left, colour & 15, right - left + 1);
}
}  // namespace

int registerbgidriver(const DriverImage& driver) {
  if (!device::active().drivers_present()) return grInvalidDriver;
  if (&driver == &EGAVGA_driver) g.egavga = true;
  if (&driver == &CGA_driver) g.cga = true;
  return driver.number;
}

void initgraph(int16_t* driver, int16_t* mode, const char* /*path: drivers are linked in*/) {
  g.why = nullptr;
  if (*driver != DETECT) {
    g.result = grInvalidDriver;
    return;
  }
  int width = 640, height = 0;
  switch (device::active().detect()) {
    case device::Adapter::kVga: *driver = VGA, *mode = VGAHI, height = 480; break;
    case device::Adapter::kEga: *driver = EGA, *mode = EGAHI, height = 350; break;
    case device::Adapter::kCga: *driver = CGA, *mode = CGAHI, height = 200; break;
    case device::Adapter::kNone: *driver = grNotDetected; g.result = grNotDetected; return;
  }
  bool registered = *driver == CGA ? g.cga : g.egavga;
  if (!registered) {
    g.result = grFileNotFound;  // the driver would have to come from a file
    return;
  }
  vram.width = width;
  vram.height = height;
  std::memset(vram.pixels, 0, sizeof vram.pixels);
  if (!device::active().open(width, height, &g.why)) {
    vram.width = vram.height = 0;
    *driver = grNotDetected;
    g.result = grNotDetected;
    return;
  }
  vram.on = true;
  g = State{g.egavga, g.cga, grOk, nullptr};
  screen::touched();
}

int graphresult() {
  int r = g.result;
  g.result = grOk;
  return r;
}

const char* grapherrormsg(int code) {
  switch (code) {
    case grOk: return "No error";
    case grNoInitGraph: return "Graphics not initialized";
    case grNotDetected: return g.why ? g.why : "No graphics adapter detected";
    case grFileNotFound: return "Display driver not registered";
    case grInvalidDriver: return "Invalid display driver";
    case grNoLoadMem: return "Not enough memory to load driver";
    default: return "Graphics error";
  }
}

void closegraph() {
  if (!vram.on) return;
  device::active().close();
  vram.on = false;
}

int getmaxx() { return vram.width - 1; }
int getmaxy() { return vram.height - 1; }

void settextstyle(int /*font: only the 8x8 one*/, int /*direction: horizontal*/, int size) {
  g.text_size = size < 1 ? 1 : size;
}
int textheight(const char*) { return 8 * g.text_size; }
int textwidth(const char* text) { return 8 * g.text_size * static_cast<int>(std::strlen(text)); }

void setcolor(int colour) { g.colour = colour & 15; }
int getcolor() { return g.colour; }
void setfillstyle(int pattern, int colour) {
  g.fill_pattern = pattern;
  g.fill_colour = colour & 15;
}

void (*clear_observer)() = nullptr;

void cleardevice() {
  std::memset(vram.pixels, 0, sizeof vram.pixels);
  g.cx = g.cy = 0;
  screen::touched();
  if (clear_observer) clear_observer();
}

void putpixel(int x, int y, int colour) {
  plot(x, y, colour);
  screen::touched();
}

int getpixel(int x, int y) {
  if (x < 0 || y < 0 || x >= vram.width || y >= vram.height) return 0;
  return vram.pixels[y * vram.width + x];
}

// Pattern 0 fills with the background; every other pattern is drawn solid.
void bar(int left, int top, int right, int bottom) {
  fill(left, top, right, bottom, g.fill_pattern == 0 ? 0 : g.fill_colour);
  screen::touched();
}

void line(int x1, int y1, int x2, int y2) {
  // Bresenham, both end points included.
  long dx = std::labs(long(x2) - x1), dy = -std::labs(long(y2) - y1);
  int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
  long err = dx + dy;
  for (;;) {
    plot(x1, y1, g.colour);
    if (x1 == x2 && y1 == y2) break;
    long e2 = 2 * err;
    if (e2 >= dy) err += dy, x1 += sx;
    if (e2 <= dx) err += dx, y1 += sy;
  }
  screen::touched();
}

void rectangle(int left, int top, int right, int bottom) {
  line(left, top, right, top);
  line(right, top, right, bottom);
  line(right, bottom, left, bottom);
  line(left, bottom, left, top);
}

void moveto(int x, int y) { g.cx = x, g.cy = y; }

void lineto(int x, int y) {
  line(g.cx, g.cy, x, y);
  g.cx = x, g.cy = y;
}

// Only the glyphs' own pixels are set; the cells' background stays as it was.
void outtextxy(int x, int y, const char* text) {
  int size = g.text_size;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p, x += 8 * size) {
    if (x >= vram.width || x + 8 * size <= 0) continue;
    const uint8_t* glyph = font::kGlyphs[*p];
    for (int row = 0; row < 8; ++row)
      for (int col = 0; col < 8; ++col)
        if (glyph[row] & (0x80 >> col))
          fill(x + col * size, y + row * size, x + col * size + size - 1, y + row * size + size - 1,
               g.colour);
  }
  screen::touched();
}

}  // namespace bgi
