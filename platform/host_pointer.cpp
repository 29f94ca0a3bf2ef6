// A change is due once the program has read the buttons since the last change
// was given. A whole click that comes while a change still waits is one click
// to the program, as it never looked between them: the buttons show only what
// happened, in order, and a burst of taps on a page that does not read the
// mouse cannot click the pages after it.
#include "platform/host_pointer.h"

#include <cstdint>

namespace host_pointer {

namespace {

struct Line {
  bool shown = false;               // the state the driver has
  uint64_t shown_at = UINT64_MAX;   // button_reads when it was given; none yet
  int count = 0;                    // changes waiting, alternating from !shown
  bool held[2] = {};
};
Line lines[2];

bool give(mousedrv::Button which) {
  Line& l = lines[which];
  if (l.count == 0 || mousedrv::button_reads() == l.shown_at) return false;
  l.shown = l.held[0];
  l.held[0] = l.held[1];
  --l.count;
  l.shown_at = mousedrv::button_reads();
  mousedrv::button(which, l.shown);
  return true;
}

// The finger's last point in screen pixels; mickeys not yet given keep their fraction.
float last_x = 0, last_y = 0, part_x = 0, part_y = 0;

}  // namespace

void button(mousedrv::Button which, bool down) {
  Line& l = lines[which];
  bool last = l.count > 0 ? l.held[l.count - 1] : l.shown;
  if (down == last) return;
  if (l.count == 2) l.count = 1;  // a second click before the first was seen: one click
  else l.held[l.count++] = down;
  give(which);
}

bool give_held() {
  bool left = give(mousedrv::kLeft);
  bool right = give(mousedrv::kRight);
  return left || right;
}

void given_before(mousedrv::Button which, bool down, uint64_t reads) {
  lines[which] = Line{};
  lines[which].shown = down;
  lines[which].shown_at = reads;
}

bool holding() { return lines[mousedrv::kLeft].count > 0 || lines[mousedrv::kRight].count > 0; }

void finger_down(float x, float y) {
  last_x = x, last_y = y, part_x = part_y = 0;
  mousedrv::place(int(x), int(y));
  host_pointer::button(mousedrv::kLeft, true);
}

void finger_moved(float x, float y) {
  // The pointer stays under the finger: its distance in pixels, in mickeys.
  part_x += (x - last_x) * mousedrv::kMickeysPerPixelX;
  part_y += (y - last_y) * mousedrv::kMickeysPerPixelY;
  last_x = x, last_y = y;
  int dx = int(part_x), dy = int(part_y);
  part_x -= float(dx), part_y -= float(dy);
  if (dx != 0 || dy != 0) mousedrv::motion(dx, dy);
}

void finger_up(float x, float y) {
  finger_moved(x, y);
  host_pointer::button(mousedrv::kLeft, false);
}

}  // namespace host_pointer
