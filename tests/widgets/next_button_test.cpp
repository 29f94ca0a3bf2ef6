// The NEXT button on display-only pages: what a click is (the left button
// alone, down at a poll, pressed anew on this page), that motion never ends the
// wait, and the button's pixels, normal and highlighted, on every adapter.
#include <cctype>

#include "tests/widgets/widgets.h"

namespace {

using qtest::Sandbox;
using wtest::Expected;
using wtest::Script;

using qtest::kScriptEnded;

struct ClickCase {
  const char* what;
  int pages;            // display-only pages in the question file
  const char* buttons;  // the respondent's script
  int status;           // 0: every page answered; 3: still waiting at the end
};

// The first page's polls fall at 52, 102, 152 ... ms of the script's clock.
const ClickCase kClickCases[] = {
    {"left click", 1, "wait 100\npress left\nwait 100\nrelease left\n", 0},
    {"click between two polls is not seen", 1, "wait 60\npress left\nwait 30\nrelease left\n", 3},
    {"right button alone", 1, "wait 100\npress right\nwait 200\nrelease right\n", 3},
    {"both buttons", 1, "wait 100\npress right\npress left\nwait 200\nrelease left\nrelease right\n", 3},
    {"both, then the right let go", 1, "wait 100\npress right\npress left\nwait 200\nrelease right\nwait 200\nrelease left\n", 0},
    {"motion never ends a display page", 1, "wait 100\nmove 0 -500\nwait 100\nmove 0 500\nwait 100\nmove 300 -300\n", 3},
    {"a press held into the next page", 2, "wait 100\npress left\nwait 1000\nrelease left\n", 3},
    {"a new press on the next page", 2, "wait 100\npress left\nwait 1000\nrelease left\nwait 200\npress left\nwait 100\nrelease left\n", 0},
};

void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.what; }

class Click : public testing::TestWithParam<ClickCase> {};

TEST_P(Click, EndsThePageOnlyForANewLeftPress) {
  const ClickCase& c = GetParam();
  Sandbox box;
  std::string questions;
  for (int i = 0; i < c.pages; ++i) questions += "Page " + std::to_string(i + 1) + ".|D\n";
  box.write("q.txt", questions);
  auto r = qtest::run_session(box, {"q.txt", "d.txt"}, c.buttons);
  EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
  if (c.status == 3) {
    EXPECT_NE(r.err.find(kScriptEnded), std::string::npos) << r.err;
  } else {
    EXPECT_EQ(box.read("d.txt"), "\r\n") << "display-only pages record nothing";
  }
}

INSTANTIATE_TEST_SUITE_P(DisplayPage, Click, testing::ValuesIn(kClickCases), [](const auto& info) {
  std::string name;
  for (const char* c = info.param.what; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
});

class NextPixels : public testing::TestWithParam<wtest::Screen> {};

// Normal while waiting: a white outline around black with the caption in white;
// after the click: all white with the caption in black. The cursor cannot leave
// the box, so a pointer sent to the screen's far corner stops at the box's.
TEST_P(NextPixels, NormalThenHighlightedWithTheCursorHeldInTheBox) {
  const wtest::Screen& a = GetParam();
  Sandbox box;
  box.write("q.txt", "Welcome to the survey.\n\nClick NEXT to begin.|D\n");
  Script s(std::string("adapter ") + a.name);
  s.at(100, "snap waiting.png").at(100, "goto 639 479").at(150, "shot corner.png");
  s.at(200, "goto 0 0").at(250, "shot origin.png");
  s.click(300);
  s.at(0, "last done.png");
  auto r = qtest::run_session(box, {"q.txt", "d.txt"}, s.text());
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  int maxy = a.height - 1, top = maxy - 14, bottom = maxy - 2;
  Expected page(a.height);
  page.page({"Welcome to the survey.", "", "Click NEXT to begin."});
  Expected waiting = page, corner = page, origin = page, done = page;
  waiting.next_button(false);
  corner.next_button(false), corner.cursor(337, bottom);
  origin.next_button(false), origin.cursor(301, top);
  done.next_button(true);
  EXPECT_EQ(wtest::Differences(qtest::load_png(box.path("waiting.png")), waiting), "");
  EXPECT_EQ(wtest::Differences(qtest::load_png(box.path("corner.png")), corner), "");
  EXPECT_EQ(wtest::Differences(qtest::load_png(box.path("origin.png")), origin), "");
  EXPECT_EQ(wtest::Differences(qtest::load_png(box.path("done.png")), done), "");
}

// The box itself, written out for the 640x480 screen: outline x 301..337,
// y 465..477, caption cell 303..334 x 467..474.
TEST(NextBox, BoxCornersOnTheLargeScreen) {
  Sandbox box;
  box.write("q.txt", "|D\n");
  Script s;
  s.at(100, "snap waiting.png");
  s.click(200);
  s.at(0, "last done.png");
  auto r = qtest::run_session(box, {"q.txt", "d.txt"}, s.text());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto waiting = qtest::load_png(box.path("waiting.png"));
  auto done = qtest::load_png(box.path("done.png"));
  ASSERT_TRUE(waiting.ok() && done.ok());
  for (auto [x, y] : {std::pair{301, 465}, {337, 465}, {301, 477}, {337, 477}, {319, 465}, {301, 470}}) {
    EXPECT_TRUE(waiting.white(x, y)) << x << "," << y;
    EXPECT_TRUE(done.white(x, y)) << x << "," << y;
  }
  // Outside the box nothing; inside the outline black, but for the caption.
  EXPECT_EQ(waiting.white_in(300, 464, 338, 478) - waiting.white_in(301, 465, 337, 477), 0);
  EXPECT_EQ(waiting.white_in(302, 466, 336, 476) - waiting.white_in(303, 467, 334, 474), 0);
  EXPECT_EQ(done.white_in(300, 464, 338, 478), 37 * 13 - (32 * 8 - done.white_in(303, 467, 334, 474)));
  EXPECT_EQ(done.white_in(0, 0, 639, 463) + done.white_in(0, 479, 639, 479), 0);
}

INSTANTIATE_TEST_SUITE_P(Adapters, NextPixels, testing::ValuesIn(wtest::kScreens), wtest::ScreenName);

TEST(NextBox, CaptionGlyphsAreAvailable) {
  if (!wtest::FontHasGlyphs()) GTEST_SKIP() << "the font has no glyphs yet: captions and labels are compared blank";
  SUCCEED();
}

}  // namespace
