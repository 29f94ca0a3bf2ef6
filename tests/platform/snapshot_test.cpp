// Pictures of the screen from the session script: snap is the video memory
// alone, shot adds the mouse cursor where it is shown, last is written when the
// program leaves graphics mode. They decode to the pixels drawn, black as
// (0, 0, 0) and white as (255, 255, 255), in the mode's size.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/mouse_driver.h"
#include "tests/platform/platform_fixture.h"
#include "tests/support/harness.h"

namespace {

// Every pixel of `pic` against the video memory: white where it holds 15, black where 0.
::testing::AssertionResult matches_memory(const qtest::Picture& pic) {
  if (pic.width != screen::memory.width || pic.height != screen::memory.height)
    return ::testing::AssertionFailure() << "size " << pic.width << "x" << pic.height;
  int wrong = 0;
  for (int y = 0; y < pic.height; ++y)
    for (int x = 0; x < pic.width; ++x) {
      int c = ptest::at(x, y);
      bool ok = c == 15 ? pic.white(x, y) : c == 0 ? pic.black(x, y) : true;
      wrong += !ok;
    }
  if (wrong) return ::testing::AssertionFailure() << wrong << " pixels differ";
  return ::testing::AssertionSuccess();
}

void draw_something() {
  bgi::setfillstyle(1, 15);
  bgi::bar(10, 20, 19, 29);
  bgi::setcolor(15);
  bgi::line(0, 479, 639, 479);
  bgi::rectangle(300, 200, 340, 220);
}

TEST(Snapshot, SnapShotAndLastDecodeToWhatWasDrawn) {
  qtest::Sandbox box;
  std::string dir = box.dir().string();
  ASSERT_EQ(ptest::enter_graphics("wait 10\ngoto 100 100\nsnap " + dir + "/snap.png\nshot " + dir +
                                  "/shot.png\nlast " + dir + "/last.png\nwait 1000000\nkey a\n"),
            bgi::grOk);
  ptest::int33(0);
  draw_something();
  ptest::int33(1);
  dos::delay(10);
  ASSERT_TRUE(box.exists("snap.png"));
  ASSERT_TRUE(box.exists("shot.png"));
  EXPECT_FALSE(box.exists("last.png")) << "last waits for the end of graphics mode";

  qtest::Picture snap = qtest::load_png(box.path("snap.png"));
  ASSERT_TRUE(snap.ok());
  EXPECT_TRUE(matches_memory(snap));
  EXPECT_EQ(snap.white_in(10, 20, 19, 29), 100);
  EXPECT_TRUE(snap.black(9, 20) && snap.black(20, 29) && snap.black(10, 30));

  // The shot has the cursor at the pointer, its tip at (100, 100) and outlined in
  // black; elsewhere it is the snap.
  qtest::Picture shot = qtest::load_png(box.path("shot.png"));
  ASSERT_TRUE(shot.ok());
  ASSERT_EQ(shot.width, 640);
  ASSERT_EQ(shot.height, 480);
  EXPECT_TRUE(shot.black(100, 100));
  EXPECT_GT(shot.white_in(100, 100, 100 + mousedrv::kCursorWidth - 1, 100 + mousedrv::kCursorHeight - 1), 10)
      << shot.art(98, 98, 112, 118);
  int differ = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      bool same = shot.at(x, y, 0) == snap.at(x, y, 0);
      bool in_cursor = x >= 100 && y >= 100 && x < 100 + mousedrv::kCursorWidth && y < 100 + mousedrv::kCursorHeight;
      if (!same && !in_cursor) ++differ;
    }
  EXPECT_EQ(differ, 0) << "the shot differs from the snap outside the cursor";
  EXPECT_EQ(snap.white_in(100, 100, 100 + mousedrv::kCursorWidth - 1, 100 + mousedrv::kCursorHeight - 1), 0)
      << "the cursor is never drawn into the video memory";

  bgi::cleardevice();
  bgi::bar(600, 400, 639, 479);
  bgi::closegraph();
  ASSERT_TRUE(box.exists("last.png"));
  qtest::Picture last = qtest::load_png(box.path("last.png"));
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(last.white_in(0, 0, 639, 479), 40 * 80);
  EXPECT_EQ(last.white_in(600, 400, 639, 479), 40 * 80);
}

TEST(Snapshot, ShotWithTheCursorHiddenIsTheSnap) {
  qtest::Sandbox box;
  std::string dir = box.dir().string();
  ASSERT_EQ(ptest::enter_graphics("wait 5\nsnap " + dir + "/a.png\nshot " + dir + "/b.png\nwait 1000000\nkey a\n"),
            bgi::grOk);
  ptest::int33(0);
  draw_something();
  ptest::int33(1);
  ptest::int33(2);
  dos::delay(5);
  EXPECT_EQ(box.read("a.png"), box.read("b.png"));
  bgi::closegraph();
}

TEST(Snapshot, PicturesHaveTheModesSize) {
  for (const char* adapter : {"ega", "cga"}) {
    SCOPED_TRACE(adapter);
    qtest::Sandbox box;
    std::string dir = box.dir().string();
    ASSERT_EQ(ptest::enter_graphics(std::string("adapter ") + adapter + "\nsnap " + dir +
                                    "/s.png\nwait 1000000\nkey a\n"),
              bgi::grOk);
    bgi::setfillstyle(1, 15);
    bgi::bar(0, bgi::getmaxy(), 639, 32767);
    dos::delay(1);
    qtest::Picture pic = qtest::load_png(box.path("s.png"));
    ASSERT_TRUE(pic.ok());
    EXPECT_TRUE(matches_memory(pic));
    EXPECT_EQ(pic.white_in(0, 0, 639, 479), 640);
    bgi::closegraph();
  }
}

}  // namespace
