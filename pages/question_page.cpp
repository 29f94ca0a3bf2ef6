// Reading and drawing one page of the question file. A page is a run of line
// pieces (at most 79 characters each) ending with the first one that holds a
// '|': the response line. Rows are drawn centred from y = THeight, one every
// 2 x THeight pixels, while above the text-area limit of y = 400. After the
// text the answer area is computed from the screen size: the rating line and
// the numeric field sit halfway between the last row and the bottom.
#include <cstring>

#include "pages/page_kinds.h"
#include "platform/graphics.h"
#include "shared/qsurvey.h"

char InputLine[80];         // the current line piece, at most 79 characters and its zero
int16_t pos = -1;           // index into InputLine of the response line's '|', 0..78; -1 for none
int16_t TextTop = 0;        // px, y of the page's first row: THeight, 8
int16_t TextBottom = 0;     // px, y of the row being drawn, 8..408
int16_t LinearLeft = 0;     // px, the answer area's left end, MaxX x 0.01: 6
int16_t LinearRight = 0;    // px, the answer area's right end, MaxX x 0.99: 632
int16_t LinearTop = 0;      // px, y of the answer row, halfway below the last row (may lie off the screen)
int16_t LinearBottom = 0;   // px, equal to LinearTop: the answer row is one pixel high

static void DrawRow(const char* text) {
  bgi::outtextxy(MaxX / 2 - bgi::textwidth(text) / 2, TextBottom, text);
}

int16_t ShowQText() {
  bool response = false;

  TextTop = THeight;
  HideMouse();
  bgi::cleardevice();
  bgi::setcolor(15);
  TextBottom = TextTop;
  pos = -1;
  while (TextBottom < kTextAreaLimit) {
    if (!dos::fgets(InputLine, sizeof InputLine, questions)) break;
    if (char* lf = std::strchr(InputLine, '\n')) *lf = '\0';
    char* bar = std::strchr(InputLine, '|');
    if (!bar) {
      DrawRow(InputLine);
      TextBottom = int16_t(TextBottom + 2 * THeight);
      continue;
    }
    pos = int16_t(bar - InputLine);
    *bar = '\0';
    DrawRow(InputLine);
    response = true;
    break;
  }

  // The products are formed in extended precision, where a screen coordinate
  // times the double constant is exact, and truncated.
  LinearLeft = int16_t(static_cast<long double>(MaxX) * static_cast<long double>(0.01));
  LinearRight = int16_t(static_cast<long double>(MaxX) * static_cast<long double>(0.99));
  LinearTop = int16_t(TextBottom + (MaxY - TextBottom) / 2);
  LinearBottom = LinearTop;

  if (!response) return 0;
  int kind = static_cast<unsigned char>(InputLine[pos + 1]);
  if (kind >= 'a' && kind <= 'z') kind -= 'a' - 'A';
  return int16_t(kind);
}

// The bound of a numeric page: the digits from the kind character on, in 16-bit
// two's-complement arithmetic.
int16_t ReadNumber() {
  uint16_t value = 0;
  for (const char* c = InputLine + pos + 1; *c >= '0' && *c <= '9'; ++c)
    value = uint16_t(value * 10u + uint16_t(*c - '0'));
  return int16_t(value);
}

// Whether the digits as written give a bound the field can work with, 1..32767;
// 16 bits alone would turn 65543 into 7.
int16_t BoundIsUsable() {
  long value = 0;
  for (const char* c = InputLine + pos + 1; *c >= '0' && *c <= '9' && value <= 32767; ++c)
    value = value * 10 + (*c - '0');
  return value >= 1 && value <= 32767;
}
