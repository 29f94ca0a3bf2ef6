// The two software interrupts the program uses: 33h, handed to the mouse driver,
// and 21h function 35h, which reads an interrupt vector. Vector 33h is non-zero
// exactly when the device says a mouse driver is installed.
#include "platform/interrupts.h"

#include "platform/mouse_driver.h"

namespace dos {

int int86x(int number, REGS* in, REGS* out, SREGS* segments) {
  REGS r = *in;
  if (number == 0x33) {
    mousedrv::service(r.x.ax, r.x.bx, r.x.cx, r.x.dx);
  } else if (number == 0x21 && r.h.ah == 0x35) {
    bool installed = r.h.al == 0x33 && mousedrv::present();
    if (segments) segments->es = installed ? 0xC800 : 0;
    r.x.bx = installed ? 0x0010 : 0;
  }
  r.x.cflag = 0;
  *out = r;
  return r.x.ax;
}

int int86(int number, REGS* in, REGS* out) {
  SREGS unused{};
  return int86x(number, in, out, &unused);
}

}  // namespace dos
