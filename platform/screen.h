// The video memory of the stand-in PC: one byte a pixel, 16-colour indexes,
// in the size of the mode that initgraph chose. The graphics library draws into
// it, the mouse driver's cursor is laid over it only when a frame is composed,
// and the devices show or save frames. Start with `screen::memory`.
//
// Beside the pixels the memory keeps two sets of rows: those drawn on since the
// device last looked (so a device compares and presents only those, and a
// look after no drawing costs nothing) and those that may hold a colour other
// than black (so a clear writes only what a page put there, not the whole
// 300 KB of the frame).
#pragma once
#include <cstdint>
#include <vector>

namespace screen {

constexpr int kMaxWidth = 640;
constexpr int kMaxHeight = 480;

// A set of pixel rows, one bit a row.
struct Rows {
  static constexpr int kWords = (kMaxHeight + 63) / 64;
  uint64_t bits[kWords] = {};

  // Adds rows top to bottom, both included; both must lie on the screen.
  void add(int top, int bottom) {
    for (int w = top >> 6, last = bottom >> 6; w <= last; ++w) {
      int lo = w == top >> 6 ? top & 63 : 0, hi = w == last ? bottom & 63 : 63;
      bits[w] |= (~uint64_t(0) >> (63 - hi)) & (~uint64_t(0) << lo);
    }
  }
  void add(const Rows& other) {
    for (int w = 0; w < kWords; ++w) bits[w] |= other.bits[w];
  }
  bool has(int y) const { return (bits[y >> 6] >> (y & 63)) & 1; }
  bool any() const {
    uint64_t all = 0;
    for (uint64_t b : bits) all |= b;
    return all != 0;
  }
  void clear() { *this = Rows{}; }
  // Calls `f(y)` for every row in the set, from the top.
  template <class F>
  void each(F f) const {
    for (int w = 0; w < kWords; ++w)
      for (uint64_t b = bits[w]; b; b &= b - 1) f(w * 64 + __builtin_ctzll(b));
  }
};

struct Memory {
  int width = 0;           // pixels across, 0 while not in graphics mode
  int height = 0;          // pixels down
  bool on = false;         // graphics mode entered and not yet left
  Rows drawn;              // rows drawn on since the device last took them (take_drawn)
  Rows inked;              // rows that may hold a colour other than black; every other row is all black
  uint8_t pixels[kMaxWidth * kMaxHeight] = {};  // colour index 0..15, row by row, `width` a row
};
extern Memory memory;

struct Rgb { uint8_t r, g, b; };
// The 16 colours of the adapter: 0 black, 7 light grey, 15 white, as on a PC.
extern const Rgb kPalette[16];

// Every drawing primitive reports the rows it wrote, clipped to the screen, and
// whether it wrote a colour other than black.
inline void touched(int top, int bottom, bool ink) {
  memory.drawn.add(top, bottom);
  if (ink) memory.inked.add(top, bottom);
}

// The rows drawn on since the last call: what a device has to look at again.
inline Rows take_drawn() {
  Rows r = memory.drawn;
  memory.drawn.clear();
  return r;
}

// The screen as the respondent sees it: the video memory, and the mouse cursor on
// top when it is shown. `with_cursor` false gives the video memory alone.
void compose(std::vector<uint8_t>& frame, bool with_cursor);
// Brings a frame composed with the cursor before up to date in `rows`, which
// must include the rows the cursor covered then and covers now; a frame of
// another size is composed whole.
void compose_rows(std::vector<uint8_t>& frame, const Rows& rows);

// The rows the mouse cursor covers with its top at y, clipped to the screen, added to `rows`.
void cursor_rows(int y, Rows& rows);

// The mouse cursor as a device last presented it, so that a frame is brought up
// to date where the cursor was and where it is now, and only when it changed.
struct ShownCursor {
  bool shown = false;
  int x = -1, y = -1;

  // Shown or hidden, or moved while shown, since it was last presented.
  bool moved() const;
  // Adds the rows the cursor covered when presented and covers now.
  void add_rows(Rows& rows) const;
  // The cursor as it is now is presented.
  void presented();
};

}  // namespace screen
