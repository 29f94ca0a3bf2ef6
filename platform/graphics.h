// The graphics library of the stand-in PC: start-up with adapter detection,
// the screen size, the 8x8 text, solid bars, outlines, lines and clearing, all
// drawn into screen::memory and clipped to it. The program calls these by the
// library's own names in namespace bgi. Start with `initgraph`.
#pragma once
#include <cstdint>

namespace bgi {

// A display driver linked into the program; registering it makes it known to
// initgraph, so that no driver file is needed.
struct DriverImage {
  const char* name;
  int number;  // the driver number that registerbgidriver gives back
};
extern const DriverImage EGAVGA_driver;
extern const DriverImage CGA_driver;

enum Driver : int16_t { DETECT = 0, CGA = 1, EGA = 3, VGA = 9 };
enum Mode : int16_t { CGAHI = 4, EGAHI = 1, VGAHI = 2 };

enum Result : int {
  grOk = 0,
  grNoInitGraph = -1,
  grNotDetected = -2,
  grFileNotFound = -3,
  grInvalidDriver = -4,
  grNoLoadMem = -5,
  grError = -11,
};

int registerbgidriver(const DriverImage& driver);
void initgraph(int16_t* driver, int16_t* mode, const char* path);
int graphresult();
const char* grapherrormsg(int code);
void closegraph();

int getmaxx();
int getmaxy();

void settextstyle(int font, int direction, int size);
int textheight(const char* text);
int textwidth(const char* text);

void setcolor(int colour);
int getcolor();
void setfillstyle(int pattern, int colour);

void cleardevice();
// For a tool that replays a run: called when the screen has been cleared, as
// the program does first when it draws a page.
extern void (*clear_observer)();
// Clears of the screen since the start: which screen the program is on, the
// same count in a run and in its replay.
extern int clears;
void putpixel(int x, int y, int colour);
int getpixel(int x, int y);
void bar(int left, int top, int right, int bottom);
void rectangle(int left, int top, int right, int bottom);
void moveto(int x, int y);
void lineto(int x, int y);
void line(int x1, int y1, int x2, int y2);
void outtextxy(int x, int y, const char* text);

}  // namespace bgi
