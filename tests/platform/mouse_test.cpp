// The mouse driver through interrupt 33h as the program calls it: reset, the
// cursor counter, position and buttons, press information, ranges that pull the
// pointer in at once, mickeys turned into pixels with fractions kept, and the
// 16-bit motion counters, which count even where the range stops the pointer.
#include <gtest/gtest.h>

#include "platform/mouse_driver.h"
#include "tests/platform/platform_fixture.h"

namespace {

using ptest::int33;

int16_t s16(uint16_t v) { return int16_t(v); }

class Mouse : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ptest::enter_graphics(), bgi::grOk);
    mousedrv::button(mousedrv::kLeft, false);
    mousedrv::button(mousedrv::kRight, false);
    int33(0);
    int33(11);
  }
  void TearDown() override { bgi::closegraph(); }
  static int x() { return int33(3).cx; }
  static int y() { return int33(3).dx; }
};

TEST_F(Mouse, ResetReportsADriverHidesTheCursorAndCentresThePointer) {
  ptest::Mouse r = int33(0);
  EXPECT_EQ(r.ax, 0xFFFF);
  EXPECT_EQ(r.bx, 2);
  EXPECT_FALSE(mousedrv::cursor_shown());
  EXPECT_EQ(x(), 320);
  EXPECT_EQ(y(), 240);
  // The reset range is the whole screen.
  mousedrv::motion(10000, 10000);
  EXPECT_EQ(x(), 639);
  EXPECT_EQ(y(), 479);
}

TEST_F(Mouse, ShowAndHideKeepTheDriversCounter) {
  int33(1);
  EXPECT_TRUE(mousedrv::cursor_shown());
  int33(1);  // a second show does not need a second hide
  int33(2);
  EXPECT_FALSE(mousedrv::cursor_shown());
  int33(2);
  int33(1);  // two hides need two shows
  EXPECT_FALSE(mousedrv::cursor_shown());
  int33(1);
  EXPECT_TRUE(mousedrv::cursor_shown());
  int33(0);
  EXPECT_FALSE(mousedrv::cursor_shown());
}

TEST_F(Mouse, ButtonsInFunctionThreeAndFive) {
  EXPECT_EQ(int33(3).bx, 0);
  EXPECT_EQ(int33(5).ax, 0);
  mousedrv::button(mousedrv::kLeft, true);
  EXPECT_EQ(int33(3).bx, 1);
  EXPECT_EQ(int33(5).ax, 1);
  mousedrv::button(mousedrv::kRight, true);
  EXPECT_EQ(int33(3).bx, 3);
  EXPECT_EQ(int33(5).ax, 3);
  mousedrv::button(mousedrv::kLeft, false);
  EXPECT_EQ(int33(3).bx, 2);
  mousedrv::button(mousedrv::kRight, false);
  EXPECT_EQ(int33(3).bx, 0);
  // Function 5 counts the presses of the button asked for, and restarts the count.
  mousedrv::button(mousedrv::kLeft, true);
  mousedrv::button(mousedrv::kLeft, false);
  mousedrv::button(mousedrv::kLeft, true);
  ptest::Mouse r = int33(5, 0, 0, /*bx: left*/ 0);
  EXPECT_EQ(r.ax, 1);
  EXPECT_EQ(r.bx, 2);
  EXPECT_EQ(int33(5, 0, 0, 0).bx, 0);
}

TEST_F(Mouse, NewRangePullsThePointerInAtOnce) {
  struct Case {
    int16_t lo, hi;
    int want_x;  // from the centre, 320
  } cases[] = {
      {400, 500, 400}, {100, 200, 200}, {500, 400, 400},  // reversed bounds
      {300, 300, 300}, {0, 639, 320},   {-50, 10, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lo) + ".." + std::to_string(c.hi));
    int33(0);
    int33(7, uint16_t(c.lo), uint16_t(c.hi));
    EXPECT_EQ(x(), c.want_x);
    EXPECT_EQ(y(), 240);
  }
}

TEST_F(Mouse, RangeHoldsThePointerUntilTheNextRange) {
  int33(7, 6, 632);
  int33(8, 243, 243);  // equal bounds: one row
  EXPECT_EQ(y(), 243);
  mousedrv::motion(0, 400);
  EXPECT_EQ(y(), 243);
  mousedrv::motion(-5000, -400);
  EXPECT_EQ(x(), 6);
  EXPECT_EQ(y(), 243);
  mousedrv::motion(5000, 0);
  EXPECT_EQ(x(), 632);
  mousedrv::place(0, 0);  // a device placing the pointer is clamped too
  EXPECT_EQ(x(), 6);
  EXPECT_EQ(y(), 243);
  int33(8, 400, 300);  // reversed
  EXPECT_EQ(y(), 300);
  mousedrv::motion(0, 1000);
  EXPECT_EQ(y(), 400);
}

TEST_F(Mouse, MickeysToPixelsWithFractionsKept) {
  // 8 mickeys move 8 pixels across, 16 mickeys move 8 pixels down.
  mousedrv::motion(8, 16);
  EXPECT_EQ(x(), 328);
  EXPECT_EQ(y(), 248);
  mousedrv::motion(-8, -16);
  EXPECT_EQ(x(), 320);
  EXPECT_EQ(y(), 240);
  // Single mickeys down: every second one moves a pixel, none is lost.
  for (int i = 0; i < 15; ++i) mousedrv::motion(0, 1);
  EXPECT_EQ(y(), 247);
  mousedrv::motion(0, 1);
  EXPECT_EQ(y(), 248);
  // Fractions upward, and a half pixel down undone by a half pixel up.
  mousedrv::motion(0, -3);
  EXPECT_EQ(y(), 247);
  mousedrv::motion(0, -1);
  EXPECT_EQ(y(), 246);
  mousedrv::motion(0, 1);
  mousedrv::motion(0, -1);
  EXPECT_EQ(y(), 246);
}

TEST_F(Mouse, MotionCounterCountsMickeysSinceTheLastCall) {
  mousedrv::motion(3, 7);
  mousedrv::motion(-1, -2);
  ptest::Mouse r = int33(11);
  EXPECT_EQ(s16(r.cx), 2);
  EXPECT_EQ(s16(r.dx), 5);
  r = int33(11);
  EXPECT_EQ(r.cx, 0) << "each call restarts the count";
  EXPECT_EQ(r.dx, 0);
  mousedrv::motion(0, -25);
  EXPECT_EQ(s16(int33(11).dx), -25);
  // goto-style placing is no motion.
  mousedrv::place(10, 10);
  EXPECT_EQ(int33(11).dx, 0);
}

TEST_F(Mouse, MotionCountsWhereTheRangeStopsThePointer) {
  int33(8, 243, 243);
  mousedrv::motion(0, 50);
  EXPECT_EQ(y(), 243);
  EXPECT_EQ(s16(int33(11).dx), 50);
  int33(8, 479, 479);
  mousedrv::motion(0, 500);
  EXPECT_EQ(s16(int33(11).dx), 500);
}

TEST_F(Mouse, MotionCounterWrapsIn16Bits) {
  mousedrv::motion(0, 20000);
  mousedrv::motion(0, 20000);
  EXPECT_EQ(s16(int33(11).dx), 40000 - 65536);
  mousedrv::motion(-30000, -30000);
  mousedrv::motion(-30000, -30000);
  ptest::Mouse r = int33(11);
  EXPECT_EQ(s16(r.dx), -60000 + 65536);
  EXPECT_EQ(s16(r.cx), -60000 + 65536);
  mousedrv::motion(0, 65536 + 3);
  EXPECT_EQ(s16(int33(11).dx), 3);
}

TEST_F(Mouse, PositionIsInTheModesPixels) {
  ASSERT_EQ(ptest::enter_graphics("adapter cga\n"), bgi::grOk);
  int33(0);
  EXPECT_EQ(x(), 320);
  EXPECT_EQ(y(), 100);
  mousedrv::motion(0, 30000);
  EXPECT_EQ(y(), 199);
}

}  // namespace
