// Start-up and shutdown, the part the companion tools share with the program:
// the globals that start-up sets (main, in run/main.cpp, sets them in order;
// their units and ranges stand beside their declarations in shared/qsurvey.h),
// the reading of the flick threshold from the command line and CloseAll, the
// one exit handler. The tools and tests that bring up a screen of their own
// link these definitions instead of main.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "platform/graphics.h"
#include "shared/qsurvey.h"

dos::FILE* questions = nullptr;   // the question file, read in text mode; null until opened
dos::FILE* datafile = nullptr;    // the data file, appended in text mode; null until opened
const char* questionname = nullptr;  // the question file's path as typed, for messages
const char* dataname = nullptr;   // the data file's path as typed, for messages
int16_t POPOUT = 10;  // mickeys in one polling interval that make a flick; any 16-bit value, 10 by default
int16_t MaxX = 0;     // px, greatest x of the screen: 639
int16_t MaxY = 0;     // px, greatest y of the screen: 479 VGA, 349 EGA, 199 CGA
int16_t THeight = 0;  // px, height of the 8x8 font's text: 8

// The third argument as a decimal number taken into 16 bits: white space
// skipped, one sign, digits up to the first other character; no digits give 0.
// Every digit is taken modulo 65536, so a number of any length reduces exactly.
int16_t ReadThreshold(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = *text == '-';
  if (*text == '+' || *text == '-') ++text;
  uint16_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = uint16_t(value * 10u + uint16_t(*text - '0'));
  return int16_t(negative ? uint16_t(-value) : value);
}

// The screen's metrics, taken once graphics mode is on: by main, and by the
// tools and tests that bring up a screen of their own.
void TakeScreenMetrics() {
  MaxX = int16_t(bgi::getmaxx());
  MaxY = int16_t(bgi::getmaxy());
  bgi::settextstyle(0, 0, 1);
  THeight = int16_t(bgi::textheight("TEXT"));
}

// The one exit handler: mouse reset, graphics mode left, both files closed.
// A file that failed is named here, on the text screen. A data file that could
// not be written, during the run or when it is closed, ends the run with status
// 16 whatever status it was ending with; a question file that could not be
// read has ended it with 17 already.
void CloseAll() {
  int unread = dos::error_number(questions);
  int reason = dos::error_number(datafile);
  ResetMouse();
  bgi::closegraph();
  dos::fclose(questions);
  if (dos::fclose(datafile) != 0 && reason == 0) reason = errno;
  if (unread != 0) std::printf("Error reading question file %s: %s\n", questionname, std::strerror(unread));
  if (reason == 0) return;
  std::printf("Error writing data file %s: %s\n", dataname,
              reason == dos::kRemoved ? "the data file was removed" : std::strerror(reason));
  std::fflush(stdout);
  ::_exit(16);  // exit may not be called again from inside an exit handler
}
