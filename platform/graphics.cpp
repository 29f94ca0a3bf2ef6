// The graphics library: start-up and the drawing primitives on screen::memory.
// Every primitive clips to the screen, so coordinates anywhere in the 16-bit range,
// negative or past an edge, draw just what falls on the screen. Start with
// initgraph; the drawing calls follow in the order a page uses them.
#include "platform/graphics.h"

#include <algorithm>
#include <bit>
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

// One pixel, clipped; the caller reports the rows it touched.
inline bool plot(int x, int y, int colour) {
  if (x < 0 || y < 0 || x >= vram.width || y >= vram.height) return false;
  vram.pixels[y * vram.width + x] = static_cast<uint8_t>(colour & 15);
  return true;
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
  screen::touched(top, bottom, (colour & 15) != 0);
}

// A font byte as eight pixel bytes in screen order: 0xFF where the glyph sets
// the pixel, 0 where it leaves the background. One lookup puts down a row of
// a glyph with a single 8-byte read and write.
struct Spread {
  uint64_t mask[256];
  constexpr Spread() : mask{} {
    for (int b = 0; b < 256; ++b)
      for (int col = 0; col < 8; ++col)
        if (b & (0x80 >> col)) mask[b] |= uint64_t(0xFF) << (8 * col);  // leftmost pixel at the lowest address
  }
};
constexpr Spread kSpread;
static_assert(std::endian::native == std::endian::little, "the spread font rows are laid out for a little-endian host");

// A glyph wholly on the screen at size 1: eight rows, one font byte each.
inline void glyph8(uint8_t* at, int stride, const uint8_t* glyph, uint64_t colour) {
  for (int row = 0; row < 8; ++row, at += stride) {
    uint64_t mask = kSpread.mask[glyph[row]];
    if (mask == 0) continue;
    uint64_t cell;
    std::memcpy(&cell, at, 8);
    cell = (cell & ~mask) | (colour & mask);
    std::memcpy(at, &cell, 8);
  }
}

// A glyph at any size and place: each set pixel a size x size square, clipped.
void glyph_clipped(int x, int y, const uint8_t* glyph, int size, int colour) {
  for (int row = 0; row < 8; ++row)
    for (int col = 0; col < 8; ++col)
      if (glyph[row] & (0x80 >> col)) {
        int left = std::max(x + col * size, 0), right = std::min(x + col * size + size - 1, vram.width - 1);
        int top = std::max(y + row * size, 0), bottom = std::min(y + row * size + size - 1, vram.height - 1);
        for (int py = top; py <= bottom; ++py)
          for (int px = left; px <= right; ++px) vram.pixels[py * vram.width + px] = static_cast<uint8_t>(colour);
      }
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
  vram.inked.clear();
  screen::touched(0, height - 1, false);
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
int clears = 0;

// Only the rows that may hold a colour are written: every other row is black
// already, so a page costs what it drew, not the whole frame.
void cleardevice() {
  vram.inked.each([](int y) { std::memset(vram.pixels + y * vram.width, 0, size_t(vram.width)); });
  vram.drawn.add(vram.inked);
  vram.inked.clear();
  g.cx = g.cy = 0;
  ++clears;
  if (clear_observer) clear_observer();
}

void putpixel(int x, int y, int colour) {
  if (plot(x, y, colour)) screen::touched(y, y, (colour & 15) != 0);
}

int getpixel(int x, int y) {
  if (x < 0 || y < 0 || x >= vram.width || y >= vram.height) return 0;
  return vram.pixels[y * vram.width + x];
}

// Pattern 0 fills with the background; every other pattern is drawn solid.
void bar(int left, int top, int right, int bottom) {
  fill(left, top, right, bottom, g.fill_pattern == 0 ? 0 : g.fill_colour);
}

void line(int x1, int y1, int x2, int y2) {
  if (y1 == y2) return fill(x1, y1, x2, y2, g.colour);  // what the steps below give, a row at a time
  int top = std::max(std::min(y1, y2), 0), bottom = std::min(std::max(y1, y2), vram.height - 1);
  if (top <= bottom) screen::touched(top, bottom, g.colour != 0);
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
  int size = g.text_size, step = 8 * size;
  int top = std::max(y, 0), bottom = std::min(y + step - 1, vram.height - 1);
  if (top > bottom || *text == '\0') return;
  // The drawing colour in each of eight pixel bytes.
  uint64_t colour = uint64_t(g.colour) * 0x0101010101010101u;
  bool whole_rows = size == 1 && y >= 0 && y + 8 <= vram.height;
  uint8_t* row0 = vram.pixels + (whole_rows ? y * vram.width : 0);
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p, x += step) {
    if (x >= vram.width || x + step <= 0) continue;
    if (whole_rows && x >= 0 && x + 8 <= vram.width) glyph8(row0 + x, vram.width, font::kGlyphs[*p], colour);
    else glyph_clipped(x, y, font::kGlyphs[*p], size, g.colour);
  }
  screen::touched(top, bottom, g.colour != 0);
}

}  // namespace bgi
