// The NEXT button: a small box with the caption "NEXT" at the bottom centre.
// On a display-only page it is the whole answer; on a rating page the scale
// hands over to it after a downward flick, and an upward flick hands back.
// While GetNext waits the cursor is held inside the box, so any press of the
// left button is a press of NEXT.
#include "pages/page_kinds.h"
#include "platform/clock.h"
#include "platform/graphics.h"
#include "shared/qsurvey.h"

const char* next = "NEXT";  // the button's caption
int16_t TWidth = 0;     // px, width of the caption or the right label just measured, 0..632
int16_t HitTX = 0;      // px, x of the caption's top left, 303 on a 640-wide screen
int16_t HitTY = 0;      // px, y of the caption's top left, near the bottom of the screen
int16_t HitLeft = 0;    // px, the box's left edge, included
int16_t HitTop = 0;     // px, the box's top edge, included
int16_t HitRight = 0;   // px, the box's right edge, included
int16_t HitBottom = 0;  // px, the box's bottom edge, included

// Highlighted (1): a white box with the caption in black. Otherwise a white
// outline around black with the caption in white.
void DrawNextBox(int16_t highlight) {
  TWidth = int16_t(bgi::textwidth(next));
  HitTX = int16_t(MaxX / 2 - TWidth / 2);
  HitTY = int16_t(MaxY - THeight - 4);
  HitLeft = int16_t(HitTX - 2);
  HitTop = int16_t(HitTY - 2);
  HitRight = int16_t(HitTX + TWidth + 2);
  HitBottom = int16_t(HitTY + THeight + 2);

  bgi::setfillstyle(1, 0);
  bgi::bar(HitLeft, HitTop, HitRight, HitBottom);
  if (highlight == 1) {
    bgi::setfillstyle(1, 15);
    bgi::bar(HitLeft, HitTop, HitRight, HitBottom);
    bgi::setcolor(0);
  } else {
    bgi::setcolor(15);
    bgi::rectangle(HitLeft, HitTop, HitRight, HitBottom);
  }
  bgi::outtextxy(HitTX, HitTY, next);
}

// Mode 1 serves the rating scale: an upward flick of more than POPOUT mickeys
// in one polling interval returns 0. Any other mode waits for the left button
// alone and returns 1 with the button highlighted.
int16_t GetNext(int16_t mode) {
  dos::REGS regs{};

  HideMouse();
  DrawNextBox(0);
  WaitRelease();
  ShowMouse();
  HoldCursorX(HitLeft, HitRight);
  HoldCursorY(HitTop, HitBottom);
  for (;;) {
    dos::delay(kPollInterval);
    if (MotionY() < int16_t(-POPOUT) && mode == 1) return 0;
    regs.x.ax = 5;
    regs.x.bx = 0;
    MouseCall(regs);
    if (regs.x.ax == 1) break;
  }
  DrawNextBox(1);
  return 1;
}
