// The mouse layer: the program's few calls on the mouse driver (interrupt 33h).
// The `mouse` flag keeps the driver from ever getting two hides or two shows in
// a row, so one ShowMouse always makes the cursor visible.
#include "shared/qsurvey.h"

int16_t mouse = 0;  // 1 while the mouse cursor is shown, 0 while hidden

void MouseCall(dos::REGS& regs) { dos::int86(0x33, &regs, &regs); }

static void CallFunction(uint16_t function) {
  dos::REGS regs{};
  regs.x.ax = function;
  MouseCall(regs);
}

void ResetMouse() { CallFunction(0); }

void HideMouse() {
  if (mouse == 1) CallFunction(2);
  mouse = 0;
}

void ShowMouse() {
  if (mouse == 0) CallFunction(1);
  mouse = 1;
}

// Polls the buttons without pause until none is down, so that a press still
// held from before sets nothing.
void WaitRelease() {
  dos::REGS regs{};
  do {
    regs.x.ax = 3;
    MouseCall(regs);
  } while (regs.x.bx != 0);
}

// The driver moves the cursor into a new range at once and keeps it there.
void HoldCursorX(int16_t least, int16_t greatest) {
  dos::REGS regs{};
  regs.x.ax = 7, regs.x.cx = uint16_t(least), regs.x.dx = uint16_t(greatest);
  MouseCall(regs);
}

void HoldCursorY(int16_t least, int16_t greatest) {
  dos::REGS regs{};
  regs.x.ax = 8, regs.x.cx = uint16_t(least), regs.x.dx = uint16_t(greatest);
  MouseCall(regs);
}

// Vertical mickeys since the last call, positive downward.
int16_t MotionY() {
  dos::REGS regs{};
  regs.x.ax = 11;
  MouseCall(regs);
  return int16_t(regs.x.dx);
}
