// The numeric entry field: the respondent types a whole number and presses
// Enter; only 1 to the page's bound is accepted, anything else is silently
// discarded and the field starts again, empty. At most five digits show; a
// sixth empties the field. The block cursor blinks on the run's clock.
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/graphics.h"
#include "platform/keyboard.h"
#include "shared/qsurvey.h"

static const char* const kPrompt = "Enter a number and press ENTER.";
static const char* const kMark = "?>";
static const int16_t kEmptying = 6;  // entry position meaning: empty the field first
// Clock ticks per blink phase, 18.2 / 3: a third of a second shown, a third hidden.
static const double kTicksPerPhase = 6.066666666666666;

static const int kEnter = 13;
static const int kBackspace = 8;

// The prompt, centred above the bottom edge, in white.
void DrawNumberPrompt() {
  bgi::setcolor(15);
  bgi::outtextxy(MaxX / 2 - bgi::textwidth(kPrompt) / 2, MaxY - THeight - 10, kPrompt);
}

// The entry row cleared, the mark left of the centre and the digits typed so far.
void DrawNumberEntry(const char* digits) {
  bgi::setfillstyle(1, 0);
  bgi::bar(0, LinearTop, bgi::getmaxx(), LinearTop + THeight);
  bgi::outtextxy(MaxX / 2 - bgi::textwidth(kMark), LinearTop, kMark);
  bgi::outtextxy(MaxX / 2, LinearTop, digits);
}

// The block cursor at entry position p, in the colour of its blink phase.
void DrawNumberCursor(int16_t p, int16_t colour) {
  bgi::setfillstyle(1, colour);
  bgi::bar(MaxX / 2 + p * bgi::textwidth("#"), LinearTop, MaxX / 2 + (p + 1) * bgi::textwidth("#"),
           LinearTop + THeight);
}

int32_t GetNumber(int16_t max) {
  char digits[6];
  int16_t p;
  int key;
  int32_t value;

  for (;;) {
    HideMouse();
    DrawNumberPrompt();
    p = kEmptying;
    do {
      if (p >= kEmptying) {
        std::memset(digits, 0, sizeof digits);
        p = 0;
      }
      DrawNumberEntry(digits);
      while (!conio::kbhit()) {
        int32_t ticks = dos::clock();
        long phase = long(static_cast<long double>(ticks) / static_cast<long double>(kTicksPerPhase));
        DrawNumberCursor(p, phase % 2 == 0 ? 15 : 0);
      }
      key = conio::getch();
      if (key >= '0' && key <= '9') {
        digits[p] = char(key);
        ++p;
      } else if (key == kBackspace && p > 0) {
        --p;
        digits[p] = 0;
      }
    } while (key != kEnter);
    value = int32_t(std::atol(digits));
    if (value >= 1 && value <= int32_t(max)) return value;
  }
}
