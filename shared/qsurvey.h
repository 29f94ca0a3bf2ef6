// qsurvey: the globals and functions the program's files share. Run control
// (run/) starts up, walks the question file page by page and writes the data
// file; question pages (pages/) read and draw a page and its NEXT button;
// response input (input/) is the mouse layer and the two answer widgets. It
// stands apart from all three, so that each includes it without reaching into
// another's folder. Read run/main.cpp first, then run/questionnaire.cpp.
#pragma once
#include <cstdint>

#include "platform/interrupts.h"
#include "platform/textfile.h"

// run/startup.cpp: set once at start-up, by main (run/main.cpp) or a tool.
extern dos::FILE* questions;  // the question file, read in text mode; null until opened
extern dos::FILE* datafile;   // the data file, appended in text mode; null until opened
extern const char* questionname;  // the question file's path as typed, for messages; null until opened
extern const char* dataname;  // the data file's path as typed, for messages; null until opened
extern int16_t POPOUT;        // flick threshold in mickeys per polling interval, any 16-bit value
extern int16_t MaxX;          // greatest x of the screen, 639
extern int16_t MaxY;          // greatest y of the screen: 479 VGA, 349 EGA, 199 CGA
extern int16_t THeight;       // text height in pixels, 8

// run/questionnaire.cpp
extern int16_t LinePos;  // characters on the current data-file line, 0..63

// pages/question_page.cpp: set for every page.
extern char InputLine[80];   // the current line piece; after a page the response line, cut at '|'
extern int16_t pos;          // index of the response line's '|' in InputLine, -1 for none
extern int16_t TextTop;      // y of the page's first row, THeight
extern int16_t TextBottom;   // y of the row being drawn; after a page the response line's row
extern int16_t LinearLeft;   // x of the answer area's left end, MaxX x 0.01
extern int16_t LinearRight;  // x of the answer area's right end, MaxX x 0.99
extern int16_t LinearTop;    // y of the answer row, halfway from the last text row to the bottom
extern int16_t LinearBottom; // equal to LinearTop: the answer row is one pixel high

// pages/next_button.cpp: the NEXT button's box, computed at every drawing.
extern const char* next;  // the caption, "NEXT"
extern int16_t TWidth;    // scratch text width in pixels (caption or right label)
extern int16_t HitTX, HitTY;  // top left of the caption
extern int16_t HitLeft, HitTop, HitRight, HitBottom;  // the box, both ends included

// input/linear_scale.cpp: the labels of the rating line.
extern int16_t LinearTLeft;   // x of the left label
extern int16_t LinearTRight;  // x of the right label
extern int16_t LinearTY;      // y of both labels

// input/mouse_layer.cpp
extern int16_t mouse;  // 1 while the mouse cursor is shown, 0 while hidden

// run/startup.cpp
void CloseAll();
void TakeScreenMetrics();
int16_t ReadThreshold(const char* text);

// run/questionnaire.cpp
void Process();
void RecordResponce(char kind);
void WriteThrough();
void ReadThrough();
void DrawExitScreen(const char* message);
[[noreturn]] void ExitScreen(const char* message, int status);

// pages/question_page.cpp
int16_t ShowQText();
int16_t ReadNumber();
int16_t BoundIsUsable();

// pages/next_button.cpp
void DrawNextBox(int16_t highlight);
int16_t GetNext(int16_t mode);

// input/mouse_layer.cpp
void MouseCall(dos::REGS& regs);
void ResetMouse();
void HideMouse();
void ShowMouse();
void WaitRelease();
void HoldCursorX(int16_t least, int16_t greatest);
void HoldCursorY(int16_t least, int16_t greatest);
int16_t MotionY();

// input/linear_scale.cpp
int16_t DrawLinearScale(const char* left, const char* right);
void ClearMarkerStrip();
void DrawMarker(int16_t x);
int32_t GetLinear(const char* left, const char* right);

// input/number_field.cpp; the drawing steps also serve the page preview.
int32_t GetNumber(int16_t max);
void DrawNumberPrompt();
void DrawNumberEntry(const char* digits);
void DrawNumberCursor(int16_t p, int16_t colour);
