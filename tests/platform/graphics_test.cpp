// The graphics library as the program relies on it: the screen size of each
// adapter, inclusive bars, one-pixel outlines and lines with both ends drawn,
// clipping of coordinates anywhere in the 16-bit range, clearing to black, and
// text placed by its top-left corner that sets only the glyphs' own pixels.
#include <gtest/gtest.h>

#include <functional>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/font.h"
#include "platform/screen.h"
#include "tests/platform/platform_fixture.h"

namespace {

using ptest::at;

// Compares the whole video memory with `expected(x, y)` (true: colour `c`, false: 0)
// and reports how many pixels differ and the first few of them.
::testing::AssertionResult screen_is(const std::function<bool(int, int)>& expected, int c = 15) {
  int wrong = 0;
  std::ostringstream first;
  for (int y = 0; y < screen::memory.height; ++y)
    for (int x = 0; x < screen::memory.width; ++x) {
      int want = expected(x, y) ? c : 0;
      if (at(x, y) != want) {
        if (++wrong <= 5) first << " (" << x << "," << y << ")=" << at(x, y) << " want " << want;
      }
    }
  if (wrong == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << wrong << " pixels differ:" << first.str();
}

class Graphics : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ptest::enter_graphics(), bgi::grOk);
    bgi::setcolor(15);
    bgi::setfillstyle(1, 15);
  }
  void TearDown() override { bgi::closegraph(); }
};

TEST(GraphicsStartUp, EachAdapterGivesItsHighestMode) {
  struct Case {
    const char* script;
    int maxx, maxy, driver, mode;
  } cases[] = {
      {"adapter vga\n", 639, 479, bgi::VGA, bgi::VGAHI},
      {"adapter ega\n", 639, 349, bgi::EGA, bgi::EGAHI},
      {"adapter cga\n", 639, 199, bgi::CGA, bgi::CGAHI},
      {"# the machine lines hold wherever they stand\nwait 10\nadapter cga\n", 639, 199, bgi::CGA, bgi::CGAHI},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ptest::use_script(c.script);
    bgi::registerbgidriver(bgi::EGAVGA_driver);
    ASSERT_GE(bgi::registerbgidriver(bgi::CGA_driver), 0);
    int16_t driver = bgi::DETECT, mode = -1;
    bgi::initgraph(&driver, &mode, "");
    ASSERT_EQ(bgi::graphresult(), bgi::grOk);
    EXPECT_EQ(bgi::getmaxx(), c.maxx);
    EXPECT_EQ(bgi::getmaxy(), c.maxy);
    EXPECT_EQ(driver, c.driver);
    EXPECT_EQ(mode, c.mode);
    // A fresh mode is all black.
    EXPECT_TRUE(screen_is([](int, int) { return false; }));
    bgi::closegraph();
  }
}

TEST(GraphicsStartUp, NoAdapterIsAnErrorWithAMessage) {
  EXPECT_LT(ptest::enter_graphics("adapter none\n"), 0);
  ptest::use_script("adapter none\n");
  int16_t driver = bgi::DETECT, mode = 0;
  bgi::initgraph(&driver, &mode, "");
  int code = bgi::graphresult();
  EXPECT_LT(code, 0);
  EXPECT_STRNE(bgi::grapherrormsg(code), "");
  EXPECT_EQ(bgi::graphresult(), bgi::grOk) << "graphresult reports an error once";
}

TEST(GraphicsStartUp, MissingDriversAreRefused) {
  ptest::use_script("drivers missing\n");
  EXPECT_LT(bgi::registerbgidriver(bgi::EGAVGA_driver), 0);
  EXPECT_LT(bgi::registerbgidriver(bgi::CGA_driver), 0);
}

TEST(GraphicsStartUp, DefaultFontMetrics) {
  ASSERT_EQ(ptest::enter_graphics(), bgi::grOk);
  bgi::settextstyle(0, 0, 1);
  EXPECT_EQ(bgi::textheight("TEXT"), 8);
  EXPECT_EQ(bgi::textwidth(""), 0);
  EXPECT_EQ(bgi::textwidth("#"), 8);
  EXPECT_EQ(bgi::textwidth("?>"), 16);
  EXPECT_EQ(bgi::textwidth("DISSATISFIED"), 96);
  bgi::closegraph();
}

// Bars, outlines and lines, each against the set of pixels it must cover after
// clipping to 640x480. Coordinates reach both ends of the 16-bit range.
TEST_F(Graphics, ShapesCoverExactlyTheirClippedPixels) {
  struct Case {
    const char* what;
    std::function<void()> draw;
    std::function<bool(int, int)> covers;
  };
  auto in = [](int x, int y, int l, int t, int r, int b) { return x >= l && x <= r && y >= t && y <= b; };
  Case cases[] = {
      {"bar of one pixel", [] { bgi::bar(10, 20, 10, 20); }, [](int x, int y) { return x == 10 && y == 20; }},
      {"bar, both corners included", [] { bgi::bar(10, 20, 19, 29); },
       [&](int x, int y) { return in(x, y, 10, 20, 19, 29); }},
      {"bar over the whole 16-bit range", [] { bgi::bar(-32768, -32768, 32767, 32767); },
       [](int, int) { return true; }},
      {"bar reaching below the bottom edge", [] { bgi::bar(0, 470, 639, 32767); },
       [&](int x, int y) { return in(x, y, 0, 470, 639, 479); }},
      {"bar wholly below the bottom edge", [] { bgi::bar(0, 480, 639, 500); }, [](int, int) { return false; }},
      {"bar wholly left of and above the screen", [] { bgi::bar(-5, -5, -1, -1); }, [](int, int) { return false; }},
      {"bar over the top right corner", [] { bgi::bar(635, -3, 700, 2); },
       [&](int x, int y) { return in(x, y, 635, 0, 639, 2); }},
      {"one-row bar (a rating line)", [] { bgi::bar(6, 243, 632, 243); },
       [&](int x, int y) { return in(x, y, 6, 243, 632, 243); }},
      {"rectangle: outline only", [] { bgi::rectangle(10, 10, 20, 15); },
       [&](int x, int y) { return in(x, y, 10, 10, 20, 15) && !in(x, y, 11, 11, 19, 14); }},
      {"rectangle of one pixel", [] { bgi::rectangle(5, 5, 5, 5); }, [](int x, int y) { return x == 5 && y == 5; }},
      {"rectangle around the screen draws nothing", [] { bgi::rectangle(-10, -10, 700, 500); },
       [](int, int) { return false; }},
      {"rectangle with only its top edge on screen", [] { bgi::rectangle(-10, 5, 700, 30000); },
       [](int, int y) { return y == 5; }},
      {"rectangle on the screen's edges", [] { bgi::rectangle(0, 0, 639, 479); },
       [](int x, int y) { return x == 0 || y == 0 || x == 639 || y == 479; }},
      {"line of one pixel", [] { bgi::line(3, 4, 3, 4); }, [](int x, int y) { return x == 3 && y == 4; }},
      {"line, both ends included", [] { bgi::line(0, 0, 9, 0); }, [](int x, int y) { return y == 0 && x <= 9; }},
      {"moveto and lineto", [] { bgi::moveto(50, 60); bgi::lineto(50, 40); },
       [](int x, int y) { return x == 50 && y >= 40 && y <= 60; }},
      {"lineto goes on from where the last one ended",
       [] { bgi::moveto(0, 100); bgi::lineto(5, 100); bgi::lineto(5, 103); },
       [](int x, int y) { return (y == 100 && x <= 5) || (x == 5 && y >= 100 && y <= 103); }},
      {"row across the whole 16-bit range", [] { bgi::line(-32768, 100, 32767, 100); },
       [](int, int y) { return y == 100; }},
      {"column across the whole 16-bit range", [] { bgi::line(200, 32767, 200, -32768); },
       [](int x, int) { return x == 200; }},
      {"diagonal from far off screen", [] { bgi::line(-100, -100, 700, 700); },
       [](int x, int y) { return x == y; }},
      {"anti-diagonal through the 16-bit corners", [] { bgi::line(32767, -32128, -32128, 32767); },
       [](int x, int y) { return x + y == 639; }},
      {"line wholly below the screen", [] { bgi::line(-1000, 480, 1000, 32767); }, [](int, int) { return false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bgi::cleardevice();
    c.draw();
    EXPECT_TRUE(screen_is(c.covers));
  }
}

TEST_F(Graphics, ShallowLineHasOnePixelPerColumnAndItsEnds) {
  bgi::line(10, 10, 30, 15);
  EXPECT_EQ(at(10, 10), 15);
  EXPECT_EQ(at(30, 15), 15);
  for (int x = 10; x <= 30; ++x) {
    int n = 0;
    for (int y = 0; y < 480; ++y) n += at(x, y) == 15;
    EXPECT_EQ(n, 1) << "column " << x;
  }
  EXPECT_EQ(ptest::box_of(15).count, 21);
}

TEST_F(Graphics, ColoursAndFillsAsTheProgramUsesThem) {
  bgi::bar(0, 0, 99, 99);
  bgi::setfillstyle(1, 0);
  bgi::bar(10, 10, 89, 89);  // a black bar clears inside a white one
  EXPECT_TRUE(screen_is([](int x, int y) { return x < 100 && y < 100 && !(x >= 10 && x <= 89 && y >= 10 && y <= 89); }));
  bgi::setcolor(0);
  bgi::rectangle(0, 0, 99, 99);  // a black outline on white
  EXPECT_EQ(at(0, 0), 0);
  EXPECT_EQ(at(99, 50), 0);
  EXPECT_EQ(at(1, 1), 15);
  bgi::cleardevice();
  EXPECT_TRUE(screen_is([](int, int) { return false; }));
}

// What a device is told: every pixel a drawing changes lies in a row it
// reports, and the next clear leaves the whole screen black again, however the
// drawing was clipped and whatever colour it used.
TEST_F(Graphics, DrawingReportsItsRowsAndTheNextClearTakesItAll) {
  struct Case {
    const char* what;
    std::function<void()> draw;
  } cases[] = {
      {"text on the screen", [] { bgi::outtextxy(100, 200, "NEXT"); }},
      {"text cut at every edge", [] { bgi::outtextxy(-4, -3, "ABC"); bgi::outtextxy(620, 476, "WXYZ"); }},
      {"text at twice the size", [] { bgi::settextstyle(0, 0, 2); bgi::outtextxy(300, 470, "Hg"); bgi::settextstyle(0, 0, 1); }},
      {"black text on a white bar", [] { bgi::bar(0, 30, 99, 45); bgi::setcolor(0); bgi::outtextxy(2, 33, "Hg"); bgi::setcolor(15); }},
      {"a black bar over a white one", [] { bgi::bar(0, 0, 99, 99); bgi::setfillstyle(1, 0); bgi::bar(10, 10, 89, 89); bgi::setfillstyle(1, 15); }},
      {"outline, diagonal and marker", [] { bgi::rectangle(301, 465, 337, 477); bgi::line(-100, -100, 700, 700); bgi::moveto(319, 268); bgi::lineto(319, 275); }},
      {"single pixels in colours", [] { bgi::putpixel(0, 0, 15); bgi::putpixel(639, 479, 7); bgi::putpixel(5, 300, 1); }},
  };
  std::vector<uint8_t> before;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int repeat = 0; repeat < 2; ++repeat) {  // the second time over the first one's pixels
      screen::compose(before, false);
      screen::take_drawn();
      c.draw();
      screen::Rows drawn = screen::take_drawn();
      for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
          if (at(x, y) != before[size_t(y) * 640 + x]) {
            ASSERT_TRUE(drawn.has(y)) << "(" << x << "," << y << ") changed in a row not reported";
          }
    }
    screen::compose(before, false);
    bgi::cleardevice();
    screen::Rows cleared = screen::take_drawn();
    EXPECT_TRUE(screen_is([](int, int) { return false; }));
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x)
        if (before[size_t(y) * 640 + x] != 0) {
          ASSERT_TRUE(cleared.has(y)) << "row " << y << " cleared without being reported";
          break;
        }
  }
}

// Text: the expected picture is the font's glyphs laid down cell by cell from
// (x, y), clipped to the screen, over a background that must stay as it was.
class Text : public Graphics {
 protected:
  // A background of colours 1, 4 and 7, so that any pixel text wrongly writes shows.
  static int background(int x, int y) { return 1 + (x * 7 + y * 3) % 3 * 3 % 7; }
  void paint_background() {
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) bgi::putpixel(x, y, background(x, y));
  }
  static bool glyph_pixel(const char* s, int x0, int y0, int x, int y) {
    if (y < y0 || y >= y0 + 8 || x < x0) return false;
    long cell = (long(x) - x0) / 8;
    if (cell >= long(std::strlen(s))) return false;
    int col = int((long(x) - x0) % 8);
    return font::kGlyphs[static_cast<unsigned char>(s[cell])][y - y0] & (0x80 >> col);
  }
  ::testing::AssertionResult text_is(const char* s, int x0, int y0, int colour) {
    int wrong = 0;
    std::ostringstream first;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) {
        int want = glyph_pixel(s, x0, y0, x, y) ? colour : background(x, y);
        if (at(x, y) != want && ++wrong <= 5) first << " (" << x << "," << y << ")=" << at(x, y) << " want " << want;
      }
    if (wrong == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << " pixels differ:" << first.str();
  }
};

TEST_F(Text, GlyphsPlacedByTheTopLeftCornerOverAnUntouchedBackground) {
  struct Case {
    const char* s;
    int x, y, colour;
  } cases[] = {
      {"NEXT", 300, 200, 15},
      {"AGREE DISAGREE", 8, 8, 15},
      {"Hg|#?>", 1, 3, 0},  // black text, as on the highlighted button
      {"@W", 0, 0, 15},
      {"Wq", 624, 472, 15},  // the last cells of the screen
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s);
    paint_background();
    bgi::setcolor(c.colour);
    bgi::outtextxy(c.x, c.y, c.s);
    EXPECT_TRUE(text_is(c.s, c.x, c.y, c.colour));
  }
}

TEST_F(Text, ClippedAtEveryEdgeAndAnywhereInThe16BitRange) {
  struct Case {
    const char* s;
    int x, y;
  } cases[] = {
      {"ABC", -4, -3},           // first cell cut on the left and at the top
      {"ABCD", -8, 100},         // the first cell wholly off, the rest on
      {"WXYZ", 620, 476},        // cut at the right and below the bottom edge
      {"MMMM", 100, 479},        // only the glyphs' top rows
      {"MMMM", 100, 480},        // below the screen: nothing
      {"MMMM", 100, -8},         // above: nothing
      {"long text", -32768, 10}, // far left
      {"long text", 32767, 10},  // far right
      {"long text", 10, 32767},
      {"long text", 10, -32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.s) + " at " + std::to_string(c.x) + "," + std::to_string(c.y));
    paint_background();
    bgi::outtextxy(c.x, c.y, c.s);
    EXPECT_TRUE(text_is(c.s, c.x, c.y, 15));
  }
}

// With a real font, a string's set pixels lie inside its cells: the box of the
// drawn pixels is within x .. x + textwidth - 1 and y .. y + textheight - 1.
TEST_F(Text, DrawnPixelsStayInsideTheTextsCells) {
  const char* samples[] = {"NEXT", "SATISFIED", "Wy_|@", "?>", "#", "gjpqy", "~`^"};
  for (const char* s : samples) {
    SCOPED_TRACE(s);
    bgi::cleardevice();
    bgi::outtextxy(100, 50, s);
    ptest::Box b = ptest::box_of(15);
    if (b.empty()) continue;  // a blank glyph set cannot stray
    EXPECT_GE(b.left, 100);
    EXPECT_GE(b.top, 50);
    EXPECT_LE(b.right, 100 + bgi::textwidth(s) - 1);
    EXPECT_LE(b.bottom, 50 + bgi::textheight(s) - 1);
  }
}

}  // namespace
