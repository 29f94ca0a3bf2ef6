// A real-time device's mouse buttons and touchscreen as the mouse driver's
// buttons and motion; the window and the browser share it. The program looks at
// the buttons only every 50 ms, so a click shorter than that (a touchpad tap, a
// touchscreen tap) would fall between two looks: every change of a button waits
// until the program has read the buttons (mousedrv::button_reads) since the
// change before was given, so each click reaches it as a press and then a
// release. A finger is the left button at its point. Start with `button`.
#pragma once
#include "platform/mouse_driver.h"

namespace host_pointer {

// A host button went down or up.
void button(mousedrv::Button which, bool down);
// Gives the driver the changes held back that the program is now ready for;
// true when there was one.
bool give_held();
// A change is held back, waiting for the program's next look at the buttons.
bool holding();
// The driver's button is `down` as something else gave it (a replay before
// the device went live), when the program had read the buttons `reads`
// times: changes from here on wait for a read after that one.
void given_before(mousedrv::Button which, bool down, uint64_t reads);

// The finger that works the mouse, at a point of the screen in pixels
// (fractions kept): down presses the left button there, its motion moves the
// pointer with it in mickeys, lifting it releases the button. The device says
// which finger it is (the first one down).
void finger_down(float x, float y);
void finger_moved(float x, float y);
void finger_up(float x, float y);  // finger_moved to the point, then the release

}  // namespace host_pointer
