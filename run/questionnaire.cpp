// The page loop and the data file. Process walks the question file page by page
// until it ends or Esc is waiting between pages; RecordResponce runs the answer
// widget of each page's kind and appends the answer as one record.
//
// The data file: each run begins with a line end, then one record per rating or
// numeric page, "%06li " (7 bytes), with a line wrap of a line end and seven
// blanks before any page once the line holds more than 60 characters: 9 records
// on the run line, 8 on every continuation line.
//
// Every write to the data file goes through to the disk before the run goes on:
// an answer whose page has been left survives any end of the program, a break,
// a killed process, a crash or a power cut. A write that fails ends the run, and
// so does a question file that cannot be read.
#include <cstdlib>

#include "pages/page_kinds.h"
#include "platform/clock.h"
#include "platform/graphics.h"
#include "platform/keyboard.h"
#include "shared/qsurvey.h"

int16_t LinePos = 0;  // characters on the current data-file line, 0..63 (the run line's line end not counted)

// The screen of a run that cannot go on: the message and how to leave.
void DrawExitScreen(const char* message) {
  bgi::cleardevice();
  bgi::setcolor(15);
  bgi::outtextxy(0, 0, message);
  bgi::outtextxy(0, 50, "Press any key to exit.");
}

// A screen that cannot be passed over: the message, a key, and the end of the run.
void ExitScreen(const char* message, int status) {
  DrawExitScreen(message);
  while (!conio::kbhit()) {
  }
  conio::getch();
  std::exit(status);
}

// What has just been written to the data file is put on the disk (written out
// and synced) before the program goes on. When that fails, the answers can no
// longer be kept: the run ends on a screen of its own, and CloseAll names the
// data file and the reason once graphics mode has been left.
void WriteThrough() {
  if (dos::fsync(datafile) != 0) ExitScreen("Cannot write to the data file.", 16);
}

// The answer of one page, by its kind, appended as a record. The name is spelt
// as it always has been, on purpose: it is the program's own word for this step.
void RecordResponce(char kind) {
  int32_t value;

  if (LinePos > 60) {
    LinePos = int16_t(dos::fprintf(datafile, "\n       ") - 1);
    WriteThrough();
  }

  if (IsDisplayKind(kind)) {
    GetNext(0);
    return;
  } else if (IsRatingKind(kind)) {
    value = GetLinear(LeftLabel(kind), RightLabel(kind));
  } else if (IsNumericKind(kind)) {
    // A bound outside 1..32767 as written leaves nothing the field could accept,
    // or one it was never given: the question file is at fault, not the respondent.
    if (!BoundIsUsable()) ExitScreen(kBadBoundMessage, kBadPageStatus);
    value = GetNumber(ReadNumber());
  } else {
    ExitScreen(kUnknownKindMessage, kBadPageStatus);
  }
  LinePos = int16_t(LinePos + dos::fprintf(datafile, "%06li ", long(value)));
  WriteThrough();
}

// A question file that fails to read (a failing stick, an I/O error) would end
// the loop as if the questionnaire were done: it ends the run on a screen of its
// own instead, and CloseAll names the file and the reason.
void ReadThrough() {
  if (dos::ferror(questions)) ExitScreen("Cannot read the question file.", 17);
}

void Process() {
  char kind;

  LinePos = 0;
  dos::fputc('\n', datafile);
  WriteThrough();
  for (;;) {
    int c = dos::fgetc(questions);
    ReadThrough();
    if (c == EOF) return;
    if (conio::kbhit() && conio::getch() == 27) return;
    dos::ungetc(c, questions);
    kind = char(ShowQText());
    ReadThrough();
    RecordResponce(kind);
  }
}
