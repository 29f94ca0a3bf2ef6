// The video memory of the stand-in PC: one byte a pixel, 16-colour indexes,
// in the size of the mode that initgraph chose. The graphics library draws into
// it, the mouse driver's cursor is laid over it only when a frame is composed,
// and the devices show or save frames. Start with `screen::memory`.
#pragma once
#include <cstdint>
#include <vector>

namespace screen {

constexpr int kMaxWidth = 640;
constexpr int kMaxHeight = 480;

struct Memory {
  int width = 0;           // pixels across, 0 while not in graphics mode
  int height = 0;          // pixels down
  bool on = false;         // graphics mode entered and not yet left
  uint32_t changes = 0;    // bumped on every drawing, so a device knows when to present
  uint8_t pixels[kMaxWidth * kMaxHeight] = {};  // colour index 0..15, row by row
};
extern Memory memory;

struct Rgb { uint8_t r, g, b; };
// The 16 colours of the adapter: 0 black, 7 light grey, 15 white, as on a PC.
extern const Rgb kPalette[16];

// Marks the screen as changed; every drawing primitive calls it.
inline void touched() { ++memory.changes; }

// The screen as the respondent sees it: the video memory, and the mouse cursor on
// top when it is shown. `with_cursor` false gives the video memory alone.
void compose(std::vector<uint8_t>& frame, bool with_cursor);

}  // namespace screen
