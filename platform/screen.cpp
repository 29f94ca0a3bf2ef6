// The video memory and the composition of what the respondent sees: the video
// memory with the mouse driver's cursor laid over it. The cursor is never drawn
// into the video memory, so drawing under it leaves no trace.
#include "platform/screen.h"

#include <algorithm>
#include <cstring>

#include "platform/mouse_driver.h"

namespace screen {

Memory memory;

const Rgb kPalette[16] = {
    {0, 0, 0},       {0, 0, 170},     {0, 170, 0},     {0, 170, 170},
    {170, 0, 0},     {170, 0, 170},   {170, 85, 0},    {170, 170, 170},
    {85, 85, 85},    {85, 85, 255},   {85, 255, 85},   {85, 255, 255},
    {255, 85, 85},   {255, 85, 255},  {255, 255, 85},  {255, 255, 255},
};

// Expects a frame already sized to the screen. Each pixel is clipped by itself, so a cursor
// hanging over an edge is cut off, not wrapped into the next row. A space leaves the frame's pixel
// as it is, X gives black (0) and any other character white (15).
static void lay_cursor(std::vector<uint8_t>& frame) {
  int x0 = mousedrv::cursor_x(), y0 = mousedrv::cursor_y();
  for (int row = 0; row < mousedrv::kCursorHeight; ++row) {
    int y = y0 + row;
    if (y < 0 || y >= memory.height) continue;
    const char* line = mousedrv::kCursorShape[row];
    for (int col = 0; line[col] != '\0'; ++col) {
      int x = x0 + col;
      if (x < 0 || x >= memory.width || line[col] == ' ') continue;
      frame[y * memory.width + x] = line[col] == 'X' ? 0 : 15;
    }
  }
}

// A cursor top at -3 adds rows from 0 on. One wholly off the screen leaves top greater than bottom
// and adds nothing, since Rows::add takes only rows on the screen.
void cursor_rows(int y, Rows& rows) {
  int top = std::max(y, 0), bottom = std::min(y + mousedrv::kCursorHeight - 1, memory.height - 1);
  if (top <= bottom) rows.add(top, bottom);
}

// A position change while the cursor stays hidden does not count, as it alters no pixel.
bool ShownCursor::moved() const {
  return mousedrv::cursor_shown() != shown || (shown && (mousedrv::cursor_x() != x || mousedrv::cursor_y() != y));
}

// The old rows need their pixels restored and the new ones need the cursor, so both go in.
void ShownCursor::add_rows(Rows& rows) const {
  if (shown) cursor_rows(y, rows);
  if (mousedrv::cursor_shown()) cursor_rows(mousedrv::cursor_y(), rows);
}

void ShownCursor::presented() { shown = mousedrv::cursor_shown(), x = mousedrv::cursor_x(), y = mousedrv::cursor_y(); }

void compose(std::vector<uint8_t>& frame, bool with_cursor) {
  frame.assign(memory.pixels, memory.pixels + memory.width * memory.height);
  if (with_cursor && mousedrv::cursor_shown()) lay_cursor(frame);
}

void compose_rows(std::vector<uint8_t>& frame, const Rows& rows) {
  // An empty frame, or one from a mode of another size, has no usable old rows.
  if (frame.size() != size_t(memory.width) * size_t(memory.height)) return compose(frame, true);
  rows.each([&](int y) {
    // The set has room for 512 rows, more than the screen has, so rows past its height are
    // skipped.
    if (y < memory.height) std::memcpy(frame.data() + size_t(y) * memory.width, memory.pixels + size_t(y) * memory.width, size_t(memory.width));
  });
  if (mousedrv::cursor_shown()) lay_cursor(frame);
}

}  // namespace screen
