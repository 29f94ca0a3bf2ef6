// The resident mouse driver of the stand-in PC (interrupt 33h): pointer position
// and range, buttons, the motion counters in mickeys and the cursor. The program
// reaches it through dos::int86(0x33, ...); devices feed it through `mousedrv`.
//
// Motion: 8 mickeys move the pointer 8 pixels across, 16 mickeys move it 8 pixels
// down; fractions of a pixel are kept. The pointer never leaves its range, but the
// counters take every mickey, in 16 bits.
#pragma once
#include <cstdint>

namespace mousedrv {

enum Button { kLeft = 0, kRight = 1 };

// Input from a device.
bool present();                 // asks the device whether a driver is installed
void motion(int dx, int dy);    // mickeys, dy > 0 downward
void place(int x, int y);       // puts the pointer at a pixel, clamped; no motion counted
void button(Button which, bool down);
// How often the program has read the buttons (functions 3 and 5) since the
// start. A device that holds a button change back until the program has seen
// the one before compares it; the driver's answers do not depend on it.
uint64_t button_reads();
// The button is down as the driver has it.
bool button_down(Button which);

// Mickeys per pixel of pointer motion, across and down.
constexpr int kMickeysPerPixelX = 1;
constexpr int kMickeysPerPixelY = 2;

// What a device needs to show the pointer.
bool cursor_shown();
int cursor_x();
int cursor_y();
// For a tool that replays a run: called at every look of the program at the
// pointer in a widget's polling (functions 5 and 11), once the driver has answered.
extern void (*poll_observer)();
constexpr int kCursorWidth = 10;
constexpr int kCursorHeight = 16;
// Each cursor row: 'X' outline (black), '.' inside (white), ' ' transparent.
extern const char* const kCursorShape[kCursorHeight];

// The interrupt 33h service: function in AX, results back in the block.
void service(uint16_t& ax, uint16_t& bx, uint16_t& cx, uint16_t& dx);

}  // namespace mousedrv
