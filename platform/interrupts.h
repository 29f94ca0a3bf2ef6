// Software interrupts of the stand-in PC, reached as on DOS with a register
// block: 33h is the mouse driver (see mouse_driver.h), 21h function 35h reads an
// interrupt vector. Nothing else is served; other calls return with AX unchanged.
#pragma once
#include <cstdint>

namespace dos {

struct WordRegs { uint16_t ax, bx, cx, dx, si, di, cflag; };
struct ByteRegs { uint8_t al, ah, bl, bh, cl, ch, dl, dh; };
union REGS {
  WordRegs x;
  ByteRegs h;
};
struct SREGS { uint16_t es, cs, ss, ds; };

int int86(int number, REGS* in, REGS* out);
int int86x(int number, REGS* in, REGS* out, SREGS* segments);

}  // namespace dos
