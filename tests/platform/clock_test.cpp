// The virtual clock of the session script: it starts at 0 and moves only by
// delay, by 1 ms at every kbhit and mouse function 3, and, when getch finds
// nothing typed, on to the next keystroke's time. At every call the clock moves
// first, then the commands that are due are carried out, then the call is
// answered. With no keystroke left, or 60 s after the script's last command,
// the session ends with status 3.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/mouse_driver.h"
#include "tests/platform/platform_fixture.h"
#include "tests/support/harness.h"

namespace {

using qtest::kScriptEnded;

// Milliseconds of the script's clock as dos::clock shows them: 18.2 ticks a second.
int32_t ticks(long ms) { return int32_t(ms * 182 / 10000); }

class Clock : public ::testing::Test {
 protected:
  void TearDown() override { keyboard::clear(); }
};

TEST_F(Clock, StartsAtZeroAndMovesOnlyByDelayAndPolls) {
  ptest::use_script("wait 1000000\nkey a\n");
  keyboard::clear();
  EXPECT_EQ(dos::clock(), 0);
  dos::delay(1000);
  EXPECT_EQ(dos::clock(), ticks(1000));
  EXPECT_EQ(dos::clock(), ticks(1000)) << "reading the clock does not move it";
  for (int i = 0; i < 1000; ++i) conio::kbhit();
  EXPECT_EQ(dos::clock(), ticks(2000));
  for (int i = 0; i < 1000; ++i) ptest::int33(3);
  EXPECT_EQ(dos::clock(), ticks(3000));
  // Functions 5 and 11, show, hide and ranges do not move it.
  for (int i = 0; i < 1000; ++i) ptest::int33(5), ptest::int33(11), ptest::int33(1), ptest::int33(2), ptest::int33(7);
  EXPECT_EQ(dos::clock(), ticks(3000));
  dos::delay(0);
  EXPECT_EQ(dos::clock(), ticks(3000));
}

TEST_F(Clock, TicksAt18Point2ASecond) {
  ptest::use_script("wait 10000000\nkey a\n");
  struct Case {
    long ms;
    int32_t want;
  } cases[] = {{54, 0}, {55, 1}, {1000, 18}, {10000, 182}, {60000, 1092}, {3600000, 65520}};
  long done = 0;
  for (const Case& c : cases) {
    dos::delay(unsigned(c.ms - done));
    done = c.ms;
    EXPECT_EQ(dos::clock(), c.want) << c.ms << " ms";
  }
}

TEST_F(Clock, CommandsAreCarriedOutBeforeTheCallIsAnswered) {
  ptest::use_script("wait 10\nkey a\nwait 1000000\nkey b\n");
  keyboard::clear();
  for (int i = 1; i < 10; ++i) EXPECT_EQ(conio::kbhit(), 0) << "at " << i << " ms";
  EXPECT_NE(conio::kbhit(), 0) << "the kbhit that brings the clock to 10 ms sees the key";
  EXPECT_EQ(conio::getch(), 'a');
}

TEST_F(Clock, MouseFunctionThreeSeesTheCommandsOfItsOwnMillisecond) {
  ASSERT_EQ(ptest::enter_graphics("wait 3\ngoto 100 50\npress left\nwait 1000000\nkey a\n"), bgi::grOk);
  ptest::int33(0);
  EXPECT_EQ(ptest::int33(3).bx, 0);  // 1 ms
  EXPECT_EQ(ptest::int33(3).bx, 0);  // 2 ms
  ptest::Mouse r = ptest::int33(3);  // 3 ms
  EXPECT_EQ(r.bx, 1);
  EXPECT_EQ(r.cx, 100);
  EXPECT_EQ(r.dx, 50);
  bgi::closegraph();
}

TEST_F(Clock, DelayCarriesOutEverythingDueInOrder) {
  ASSERT_EQ(ptest::enter_graphics("wait 100\nmove 8 0\nwait 100\nmove 8 0\nwait 100\nmove 8 0\nwait 1000000\nkey a\n"),
            bgi::grOk);
  ptest::int33(0);
  dos::delay(99);
  EXPECT_EQ(int16_t(ptest::int33(11).cx), 0);
  dos::delay(1);
  EXPECT_EQ(int16_t(ptest::int33(11).cx), 8);
  dos::delay(250);
  EXPECT_EQ(int16_t(ptest::int33(11).cx), 16);
  EXPECT_EQ(ptest::int33(3).cx, 320 + 24);
  bgi::closegraph();
}

TEST_F(Clock, GetchWithNothingTypedMovesToTheNextKeystroke) {
  ptest::use_script("wait 5000\nkey x\nwait 200\ntype yz\nwait 1000000\nkey a\n");
  keyboard::clear();
  EXPECT_EQ(conio::getch(), 'x');
  EXPECT_EQ(dos::clock(), ticks(5000));
  EXPECT_EQ(conio::getch(), 'y');
  EXPECT_EQ(dos::clock(), ticks(5200));
  EXPECT_EQ(conio::getch(), 'z') << "typed characters all arrive at the line's time";
  EXPECT_EQ(dos::clock(), ticks(5200));
  // The next keystroke is still far off: getch moves the clock on to it.
  dos::delay(1000);
  EXPECT_EQ(conio::getch(), 'a');
  EXPECT_EQ(dos::clock(), ticks(1005200));
}

TEST_F(Clock, GetchWithNoKeystrokeLeftEndsTheSession) {
  EXPECT_EXIT(
      {
        ptest::use_script("key a\nwait 100\nmove 1 1\n");
        keyboard::clear();
        conio::getch();
        conio::getch();
      },
      ::testing::ExitedWithCode(3), kScriptEnded);
}

TEST_F(Clock, SixtySecondsAfterTheLastCommandTheSessionEnds) {
  // The last command is at 100 ms: the program may still run until 60100 ms.
  EXPECT_EXIT(
      {
        ptest::use_script("wait 100\nmove 1 1\n");
        dos::delay(60099);
        std::fprintf(stderr, "still running\n");
        dos::delay(1);
        std::fprintf(stderr, "not reached\n");
      },
      ::testing::ExitedWithCode(3), std::string("still running\n") + kScriptEnded);
  EXPECT_EXIT(
      {
        ptest::use_script("");
        for (;;) conio::kbhit();
      },
      ::testing::ExitedWithCode(3), kScriptEnded);
}

TEST_F(Clock, NoExitHandlerRunsWhenTheSessionEnds) {
  EXPECT_EXIT(
      {
        ptest::use_script("");
        std::atexit([] { std::fprintf(stderr, "exit handler ran\n"); });
        conio::getch();
      },
      ::testing::ExitedWithCode(3), std::string("^") + kScriptEnded + "$");
}

}  // namespace
