// The page reader and its geometry called directly, with the screen globals set
// as start-up sets them: where rows end, the kind returned, the answer area
// (also where it lies off the screen, which no snapshot shows) and the bound's
// 16-bit reading.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/bringup.h"
#include "platform/graphics.h"
#include "platform/mouse_driver.h"
#include "shared/qsurvey.h"
#include "tests/support/harness.h"
#include "survey/page_reader.h"

namespace {

void start_screen(const char* adapter) {
  ASSERT_EQ(bringup::headless_screen(std::string("adapter ") + adapter + "\n", "page geometry test"), 0);
  TakeScreenMetrics();
}

struct Page {
  int16_t kind, text_bottom, linear_top;
};

// The pages of a question file, read one after another as the page loop does.
std::vector<Page> read_pages(const std::string& bytes) {
  qtest::Sandbox box;
  questions = dos::fopen(box.write("q.txt", bytes).c_str(), "r");
  std::vector<Page> pages;
  tools::ReadPages([&](int16_t kind) {
    EXPECT_EQ(TextTop, THeight);
    EXPECT_EQ(LinearBottom, LinearTop);
    EXPECT_EQ(mouse, 0);
    pages.push_back({kind, TextBottom, LinearTop});
    return pages.size() < 10;
  });
  dos::fclose(questions);
  questions = nullptr;
  return pages;
}

std::string lines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "Line " + std::to_string(i) + "\n";
  return s;
}

TEST(PageGeometry, RowsKindsAndAnswerRow) {
  start_screen("vga");
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Page> pages;
  };
  const std::string p79(79, 'p');
  const Case cases[] = {
      {"three pages", "Welcome to the survey.\nPlease use the mouse to answer.\nClick NEXT to begin.|D\n"
                      "The lectures were easy to follow.|A\nHow many of the 7 workshops did you attend?\n"
                      "Type the number and press ENTER.|7",
       {{'D', 40, 259}, {'A', 8, 243}, {'7', 24, 251}}},
      {"only a bar", "|D\n", {{'D', 8, 243}}},
      {"empty line is a row", "a\n\nb|s\n", {{'S', 40, 259}}},
      {"79 characters: a full row and an empty one", p79 + "\n|9\n", {{'9', 40, 259}}},
      {"80 characters: 79 and 1", p79 + "q\n|9\n", {{'9', 40, 259}}},
      {"24 lines and the response fill 25 rows", lines(24) + "|D\n", {{'D', 392, 435}}},
      {"25 lines end the page at the limit", lines(25) + "|D\n", {{0, 408, 443}, {'D', 8, 243}}},
      {"file ends within a page", "abc\n", {{0, 24, 251}}},
      {"bar with nothing after it", "abc|\n", {{0, 8, 243}}},
      {"byte above 127 is itself", "abc|\xe9\n", {{0xe9, 8, 243}}},
      {"lower case folded, the rest not", "|z\n|{\n|`\n", {{'Z', 8, 243}, {'{', 8, 243}, {'`', 8, 243}}},
      {"extra line end makes a page without a response line", "Q|9\n\n", {{'9', 8, 243}, {0, 24, 251}}},
      {"bar as the 79th character", std::string(78, 'x') + "|9\n", {{0, 8, 243}, {0, 24, 251}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Page> got = read_pages(c.bytes);
    ASSERT_EQ(got.size(), c.pages.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].kind, c.pages[i].kind);
      EXPECT_EQ(got[i].text_bottom, c.pages[i].text_bottom);
      EXPECT_EQ(got[i].linear_top, c.pages[i].linear_top);
    }
  }
}

// Halving truncates toward zero also when the last row lies below the screen.
TEST(PageGeometry, AnswerRowOnEachAdapter) {
  struct Case {
    const char* adapter;
    int16_t max_y, one_row, full_page;
  };
  for (const Case& c : {Case{"vga", 479, 243, 435}, Case{"ega", 349, 178, 371}, Case{"cga", 199, 103, 296}}) {
    SCOPED_TRACE(c.adapter);
    start_screen(c.adapter);
    EXPECT_EQ(MaxX, 639);
    EXPECT_EQ(MaxY, c.max_y);
    EXPECT_EQ(THeight, 8);
    std::vector<Page> got = read_pages("Q|A\n" + lines(24) + "|D\n");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].linear_top, c.one_row);
    EXPECT_EQ(got[1].text_bottom, 392);
    EXPECT_EQ(got[1].linear_top, c.full_page);
    EXPECT_EQ(LinearLeft, 6);
    EXPECT_EQ(LinearRight, 632);
  }
}

// The ends of the answer area: the screen's greatest x times the double
// constants 0.01 and 0.99, multiplied exactly and truncated. 0.99 lies just
// below 0.99, so a multiple of 100 gives one less than the exact product.
TEST(PageGeometry, AnswerAreaEndsFromTheScreenWidth) {
  start_screen("vga");
  struct Case {
    int16_t max_x, left, right;
  };
  for (const Case& c : {Case{639, 6, 632}, Case{600, 6, 593}, Case{100, 1, 98}, Case{300, 3, 296},
                        Case{319, 3, 315}, Case{0, 0, 0}, Case{32767, 327, 32439}}) {
    SCOPED_TRACE(c.max_x);
    MaxX = c.max_x;
    read_pages("|A\n");
    EXPECT_EQ(LinearLeft, c.left);
    EXPECT_EQ(LinearRight, c.right);
  }
  MaxX = 639;
}

// The cursor flag keeps the driver's show counter from ever going below
// hidden or above shown, so one ShowMouse always shows the cursor and one
// HideMouse always hides it; every page is drawn with the cursor hidden.
TEST(MouseFlag, OneCallAlwaysShowsOrHides) {
  start_screen("vga");
  ResetMouse();
  mouse = 0;
  HideMouse();
  HideMouse();
  EXPECT_EQ(mouse, 0);
  EXPECT_FALSE(mousedrv::cursor_shown());
  ShowMouse();
  EXPECT_EQ(mouse, 1);
  EXPECT_TRUE(mousedrv::cursor_shown()) << "two hides must not need two shows";
  ShowMouse();
  HideMouse();
  EXPECT_EQ(mouse, 0);
  EXPECT_FALSE(mousedrv::cursor_shown()) << "two shows must not need two hides";
  ShowMouse();
  read_pages("Q|D\n");
  EXPECT_FALSE(mousedrv::cursor_shown());
  ShowMouse();
  EXPECT_TRUE(mousedrv::cursor_shown());
}

// The bound in 16-bit two's complement: the low 16 bits of the number written.
TEST(PageGeometry, BoundReadIn16Bits) {
  struct Case {
    const char* response;
    int16_t bound;
  };
  for (const Case& c : {Case{"Q|7", 7}, Case{"Q|12", 12}, Case{"Q|007", 7}, Case{"Q|7 or fewer", 7},
                        Case{"Q|32767", 32767}, Case{"Q|32768", -32768}, Case{"Q|40000", -25536},
                        Case{"Q|65543", 7}, Case{"Q|0", 0}, Case{"Q|9x9", 9}}) {
    SCOPED_TRACE(c.response);
    std::strcpy(InputLine, c.response);
    pos = 1;
    EXPECT_EQ(ReadNumber(), c.bound);
  }
}

}  // namespace
