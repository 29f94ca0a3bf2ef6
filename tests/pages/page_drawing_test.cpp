// Page drawing through the binary: snapshots of pages on the three adapters
// compared pixel by pixel with the rows as they should be laid out (centred
// line pieces of at most 79 characters, a row every 16 pixels from y = 8) and
// with the answer row halfway between the last row and the bottom of the screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/font.h"
#include "tests/support/harness.h"

namespace {

using qtest::Outcome;
using qtest::Picture;
using qtest::Sandbox;

const std::string kClickNext = "wait 100\npress left\nwait 100\nrelease left\nwait 100\n";

// The screen a test expects: white where a glyph of the 8x8 font or a bar lies.
struct Expected {
  int width, height;
  std::vector<bool> white;
  Expected(int w, int h) : width(w), height(h), white(size_t(w) * h, false) {}
  void set(int x, int y) {
    if (x >= 0 && y >= 0 && x < width && y < height) white[size_t(y) * width + x] = true;
  }
  void text(int x, int y, const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i)
      for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 8; ++col)
          if (font::kGlyphs[static_cast<unsigned char>(s[i])][row] & (0x80 >> col)) set(x + int(i) * 8 + col, y + row);
  }
  // A row of a page, centred on a screen whose greatest x is 639.
  void row(int y, const std::string& s) { text(319 - int(s.size()) * 8 / 2, y, s); }
  void bar(int left, int top, int right, int bottom) {
    for (int y = top; y <= bottom; ++y)
      for (int x = left; x <= right; ++x) set(x, y);
  }
};

// Empty when the picture matches inside the rectangle, else the first mismatch
// and the picture around it.
std::string compare(const Picture& pic, const Expected& e, int left, int top, int right, int bottom) {
  if (pic.width != e.width || pic.height != e.height)
    return "picture is " + std::to_string(pic.width) + "x" + std::to_string(pic.height);
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) {
      bool want = e.white[size_t(y) * e.width + x];
      if (want ? !pic.white(x, y) : !pic.black(x, y))
        return "at (" + std::to_string(x) + ", " + std::to_string(y) + ") want " + (want ? "white" : "black") +
               "\n" + pic.art(std::max(left, x - 20), std::max(top, y - 4), std::min(right, x + 20),
                              std::min(bottom, y + 10));
    }
  return "";
}

std::string line_of(size_t n, const std::string& pattern) {
  std::string s;
  while (s.size() < n) s += pattern;
  return s.substr(0, n);
}

// The screen of an adapter, as a session script names it.
struct Screen {
  const char* name;
  int height;
  int answer_row;  // y of the rating line for the page below
};

// Rows: a line, an empty line, a full 79-character piece and the empty piece
// after it, an 80-character line cut into 79 and 1, then the response line.
TEST(PageDrawing, RowsAndAnswerRowOnEveryAdapter) {
  const std::string full = line_of(79, "Pack my box with five dozen liquor jugs! 0123456789 ");
  const std::string eighty = line_of(80, "How vexingly quick daft zebras jump; ");
  const std::string questions = "Welcome to the survey.\n\n" + full + "\n" + eighty + "\nRate it.|A\n";
  // The response line's row is at y = 104: the answer row lies halfway to MaxY.
  for (const Screen& a : {Screen{"vga", 480, 104 + (479 - 104) / 2}, Screen{"ega", 350, 104 + (349 - 104) / 2},
                           Screen{"cga", 200, 104 + (199 - 104) / 2}}) {
    SCOPED_TRACE(a.name);
    Sandbox box;
    box.write("q.txt", questions);
    std::string script = std::string("adapter ") + a.name + "\nwait 100\nsnap page.png\n" + "goto 319 " +
                         std::to_string(a.answer_row) +
                         "\npress left\nwait 100\nrelease left\nwait 100\nmove 0 30\nwait 100\n" + kClickNext;
    Outcome r = qtest::run_session(box, {"q.txt", "d.txt"}, script);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(box.read("d.txt"), "\r\n" + qtest::records({50000}));

    Picture pic = qtest::load_png(box.path("page.png"));
    ASSERT_TRUE(pic.ok());
    ASSERT_EQ(pic.height, a.height);
    Expected e(640, a.height);
    e.row(8, "Welcome to the survey.");
    e.row(40, full);
    e.row(72, eighty.substr(0, 79));
    e.row(88, eighty.substr(79));
    e.row(104, "Rate it.");
    e.bar(6, a.answer_row, 632, a.answer_row);
    // Everything from the top to the rating line; the labels below it belong to the scale.
    EXPECT_EQ(compare(pic, e, 0, 0, 639, a.answer_row), "");
    EXPECT_GT(pic.white_in(0, 8, 639, 15), 100) << "the font draws";
  }
}

// The answer row is worked out again on every page: a numeric page after a
// longer rating page has its entry field right below its own one row.
TEST(PageDrawing, AnswerRowFollowsEachPage) {
  Sandbox box;
  box.write("q.txt", "One.\nTwo.\nThree.|S\nHow many?|9\n");
  std::string script = "wait 100\nsnap first.png\ngoto 319 259\npress left\nwait 100\nrelease left\n"
                       "wait 100\nmove 0 30\nwait 100\n" + kClickNext + "wait 20\nsnap second.png\ntype 3\nkey Enter\n";
  Outcome r = qtest::run_session(box, {"q.txt", "d.txt"}, script);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box.read("d.txt"), "\r\n" + qtest::records({50000, 3}));

  Picture first = qtest::load_png(box.path("first.png"));
  ASSERT_TRUE(first.ok());
  Expected e1(640, 480);
  e1.row(8, "One.");
  e1.row(24, "Two.");
  e1.row(40, "Three.");
  e1.bar(6, 259, 632, 259);  // 40 + (479 - 40) / 2
  EXPECT_EQ(compare(first, e1, 0, 0, 639, 259), "");

  // One row at y = 8: the field's row is 8 + 471 / 2 = 243, its cursor block
  // at x 319..327 white at the start of the run; nothing of the first page is left.
  Picture second = qtest::load_png(box.path("second.png"));
  ASSERT_TRUE(second.ok());
  Expected e2(640, 480);
  e2.row(8, "How many?");
  e2.text(303, 243, "?>");
  e2.bar(319, 243, 327, 251);
  EXPECT_EQ(compare(second, e2, 0, 0, 639, 252), "");
}

// 24 display lines and the response line fill the 25 rows down to y = 392,
// whatever the screen's height: on EGA and CGA the lower rows are cut off at
// the bottom edge, and the NEXT button is drawn over them.
TEST(PageDrawing, TwentyFiveRowsFillTheTextArea) {
  std::string q;
  for (int i = 1; i <= 24; ++i) q += "Line " + std::to_string(i) + "\n";
  for (const Screen& a : {Screen{"vga", 480, 0}, Screen{"ega", 350, 0}, Screen{"cga", 200, 0}}) {
    SCOPED_TRACE(a.name);
    Sandbox box;
    box.write("q.txt", q + "|D\n");
    Outcome r = qtest::run_session(box, {"q.txt", "d.txt"},
                                   std::string("adapter ") + a.name + "\nwait 100\nsnap page.png\n" + kClickNext);
    EXPECT_EQ(r.status, 0) << r.err;
    Picture pic = qtest::load_png(box.path("page.png"));
    ASSERT_TRUE(pic.ok());
    Expected e(640, a.height);
    for (int i = 1; i <= 24; ++i) e.row(8 + 16 * (i - 1), "Line " + std::to_string(i));
    int button_top = a.height - 1 - 14;  // the NEXT button's box, x 301..337
    EXPECT_EQ(compare(pic, e, 0, 0, 639, button_top - 1), "");
    EXPECT_EQ(compare(pic, e, 0, button_top, 300, a.height - 1), "");
    EXPECT_EQ(compare(pic, e, 338, button_top, 639, a.height - 1), "");
  }
}

// The message screens that end a run: the rest of the page is cleared away.
TEST(PageDrawing, MessageScreens) {
  std::string rows25;
  for (int i = 1; i <= 25; ++i) rows25 += "Line " + std::to_string(i) + "\n";
  struct Case {
    const char* name;
    std::string questions;
    const char* message;
  };
  const Case cases[] = {
      {"unknown kind", "A page.\nWhat?|x\n", "Unknown input type in question file."},
      {"25 display lines before the response", rows25 + "|D\n", "Unknown input type in question file."},
      {"file ends within a page", "A page without an end.\n", "Unknown input type in question file."},
      {"bound 0", "A page.\nHow many?|0\n", "Invalid number range in question file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.write("q.txt", c.questions);
    Outcome r = qtest::run_session(box, {"q.txt", "d.txt"}, "wait 100\nsnap end.png\nkey Space\n");
    EXPECT_EQ(r.status, 200) << r.err;
    EXPECT_EQ(box.read("d.txt"), "\r\n");
    Picture pic = qtest::load_png(box.path("end.png"));
    ASSERT_TRUE(pic.ok());
    Expected e(640, 480);
    e.text(0, 0, c.message);
    e.text(0, 50, "Press any key to exit.");
    EXPECT_EQ(compare(pic, e, 0, 0, 639, 479), "");
  }
}

// The kind character: letters folded, other bytes themselves; a '|' as the 79th
// character leaves its line piece with no kind; a '|' early in a long line ends
// the page there and the rest of the line begins the next page; text after a
// zero byte is not searched for a '|'.
TEST(QuestionFile, KindCharacterAndLinePieces) {
  struct Case {
    const char* name;
    std::string questions;
    std::string script;
    int status;
    std::string bytes;
  };
  const std::string answer_five = "wait 50\ntype 5\nkey Enter\n";
  const std::string rate_end = "wait 100\ngoto 632 243\npress left\nwait 100\nrelease left\nwait 100\n"
                               "move 0 30\nwait 100\n" + kClickNext;
  const std::string nothing = "\r\n";
  const Case cases[] = {
      {"d folded", "Hello.|d\n", kClickNext, 0, nothing},
      {"a folded", "Rate it.|a\n", rate_end, 0, "\r\n" + qtest::records({100000})},
      {"s folded", "Rate it.|s\n", rate_end, 0, "\r\n" + qtest::records({100000})},
      {"CR LF lines", "Hello.\r\nHow many?|9\r\n", answer_five, 0, "\r\n" + qtest::records({5})},
      {"x", "What?|x\n", "wait 50\nkey Space\n", 200, nothing},
      {"blank", "What?| 9\n", "wait 50\nkey Space\n", 200, nothing},
      {"byte above 127", "What?|\xe9\n", "wait 50\nkey Space\n", 200, nothing},
      {"nothing after the bar", "What?|\n", "wait 50\nkey Space\n", 200, nothing},
      {"nothing after the bar at the end", "What?|", "wait 50\nkey Space\n", 200, nothing},
      {"the first of two bars", "How many?|9|D\n", answer_five, 0, "\r\n" + qtest::records({5})},
      {"bar as the 79th character", line_of(78, "abc ") + "|9\n", "wait 50\nkey Space\n", 200, nothing},
      {"rest of a long line is the next page",
       "How many?|9" + line_of(68, "x") + "Next.|X\n", answer_five + "wait 50\nkey Space\n", 200,
       "\r\n" + qtest::records({5})},
      {"a zero byte ends the text", std::string("Hello\0|X\n", 9) + "How many?|9\n", answer_five, 0,
       "\r\n" + qtest::records({5})},
      {"last response line without a line end", "How many?|9", answer_five, 0, "\r\n" + qtest::records({5})},
      {"Ctrl-Z after the last page", "How many?|9\n\x1a\n\nmore|X\n", answer_five, 0,
       "\r\n" + qtest::records({5})},
      {"a blank after the last page", "How many?|9\n ", answer_five + "wait 50\nkey Space\n", 200,
       "\r\n" + qtest::records({5})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.write("q.txt", c.questions);
    Outcome r = qtest::run_session(box, {"q.txt", "d.txt"}, c.script);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(box.read("d.txt"), c.bytes);
  }
}

// The bound: the digits from the kind character on. A number above the bound is
// rejected and the field starts again, so the record shows which was accepted.
TEST(QuestionFile, BoundOfANumericPage) {
  struct Case {
    const char* response;
    const char* typed;  // numbers each followed by Enter
    long recorded;
  };
  const Case cases[] = {
      {"|7", "8 7", 7},          {"|12", "13 12", 12},       {"|07", "8 7", 7},
      {"|007", "8 07", 7},       {"|7 or fewer", "8 7", 7},  {"|1", "2 00001", 1},
      {"|32767", "32768 99999 32767", 32767},  {"|9x99", "10 9", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    Sandbox box;
    box.write("q.txt", std::string("How many?") + c.response + "\n");
    std::string script;
    std::string typed = c.typed;
    size_t start = 0;
    while (start < typed.size()) {
      size_t end = typed.find(' ', start);
      if (end == std::string::npos) end = typed.size();
      script += "wait 50\ntype " + typed.substr(start, end - start) + "\nkey Enter\n";
      start = end + 1;
    }
    Outcome r = qtest::run_session(box, {"q.txt", "d.txt"}, script);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(box.read("d.txt"), "\r\n" + qtest::records({c.recorded}));
  }
}

}  // namespace

namespace {

// Seen by the respondent: the cursor is up while a mouse widget waits, even on
// a second rating page after the first page's hides and shows, and gone on a
// numeric page.
TEST(PageDrawing, CursorShownOnlyWhereTheMouseAnswers) {
  Sandbox box;
  box.write("q.txt", "Rate it.|A\nAgain.|A\nHow many?|9\n");
  std::string rate = "goto 319 243\npress left\nwait 100\nrelease left\nwait 100\nmove 0 30\nwait 100\n" + kClickNext;
  std::string script = "wait 100\nsnap a.png\nshot a-cursor.png\n" + rate + "wait 100\nsnap b.png\nshot b-cursor.png\n" +
                       rate + "wait 20\nsnap c.png\nshot c-cursor.png\ntype 3\nkey Enter\n";
  Outcome r = qtest::run_session(box, {"q.txt", "d.txt"}, script);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box.read("d.txt"), "\r\n" + qtest::records({50000, 50000, 3}));
  for (const char* page : {"a", "b", "c"}) {
    SCOPED_TRACE(page);
    Picture plain = qtest::load_png(box.path(std::string(page) + ".png"));
    Picture with = qtest::load_png(box.path(std::string(page) + "-cursor.png"));
    ASSERT_TRUE(plain.ok() && with.ok());
    bool shown = plain.rgb != with.rgb;
    EXPECT_EQ(shown, std::string(page) != "c");
  }
}

}  // namespace
