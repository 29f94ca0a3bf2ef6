// The rating scale of agreement and satisfaction pages: a horizontal line with a
// label at each end. A press of the left button marks a point; a downward flick
// (more than POPOUT mickeys in one polling interval) goes to the NEXT button,
// where a click confirms and an upward flick comes back. The point becomes a
// whole number from 0 at the left end to 100000 at the right.
#include "pages/page_kinds.h"
#include "platform/clock.h"
#include "platform/graphics.h"
#include "shared/qsurvey.h"

int16_t LinearTLeft = 0;   // px, x of the left label's top left
int16_t LinearTRight = 0;  // px, x of the right label's top left
int16_t LinearTY = 0;      // px, y of both labels, above the rating line

static const float kNoPoint = 10.0f;  // any value above 1: nothing marked yet

// Labels two rows below the line, set in from its ends; the line one pixel high.
int16_t DrawLinearScale(const char* left, const char* right) {
  TWidth = int16_t(bgi::textwidth(right));
  LinearTLeft = int16_t(LinearLeft + 2);
  LinearTRight = int16_t(LinearRight - TWidth - 2);
  LinearTY = int16_t(LinearBottom + 2);
  bgi::setcolor(15);
  bgi::outtextxy(LinearTLeft, LinearTY, left);
  bgi::outtextxy(LinearTRight, LinearTY, right);
  bgi::setfillstyle(1, 15);
  bgi::bar(LinearLeft, LinearTop, LinearRight, LinearBottom);
  return 0;
}

// The marker strip, the 7 rows above the line across its width, cleared of any
// earlier marker.
void ClearMarkerStrip() {
  bgi::setfillstyle(1, 0);
  bgi::bar(LinearLeft, LinearTop - 7, LinearRight, LinearTop - 1);
}

// The marker at x in the drawing colour: 8 pixels high, its lowest on the line.
void DrawMarker(int16_t x) {
  bgi::moveto(x, LinearTop - 7);
  bgi::lineto(x, LinearTop);
}

int32_t GetLinear(const char* left, const char* right) {
  float value = kNoPoint;
  dos::REGS regs{};

  HideMouse();
  DrawLinearScale(left, right);
  DrawNextBox(0);
  ShowMouse();
  WaitRelease();
  for (;;) {
    HoldCursorX(LinearLeft, LinearRight);
    HoldCursorY(LinearTop, LinearBottom);
    regs.x.ax = 3;
    MouseCall(regs);
    if (regs.x.bx == 1) {
      int16_t x = int16_t(regs.x.cx);
      value = float(static_cast<long double>(x - LinearLeft) /
                    static_cast<long double>(LinearRight - LinearLeft));
      if (value < 0) value = 0;
      if (value > 1) value = 1;
      ClearMarkerStrip();
      DrawLinearScale(left, right);
      DrawMarker(x);
    }
    dos::delay(kPollInterval);
    int16_t dy = MotionY();  // read on every pass: a flick before any point is used up
    if (value <= 1 && dy > POPOUT) {
      if (GetNext(1) == 1) break;
    }
  }
  return int32_t(static_cast<long double>(value) * 100000);
}
