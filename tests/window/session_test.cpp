// The window device end to end: the shipped binary in a real X server, answered
// with real motion, button and key events, checked by its data file, its exit
// status and the window's pixels, which must be the headless session's pictures
// at the scale the window chose.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "tests/support/harness.h"
#include "tests/support/xserver.h"

namespace {

using namespace std::chrono_literals;

const char kPages[] = "Hello there.|D\nHow satisfied are you with the course?|S\nHow many?|7\n";

// The same questionnaire headless, the session script's picture at its end.
qtest::Picture reference(const std::string& questions, const std::string& script) {
  qtest::Sandbox box;
  box.write("q.txt", questions);
  qtest::run_session(box, {"q.txt", "d.txt"}, script + "shot end.png\n");
  return qtest::load_png(box.path("end.png"));
}

// Waits until the window shows `want` in rows top..bottom (all rows when
// bottom is -1); gives the last difference when it does not within 5 s.
std::string wait_for(qtest::XServer& x, const std::string& window, const qtest::Picture& want, int top = 0,
                     int bottom = -1) {
  std::string diff;
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
    qtest::Picture got = x.screenshot(window);
    qtest::Picture part = want;
    if (bottom >= 0 && got.width == want.width && got.height == want.height)
      for (int y = 0; y < want.height; ++y)
        if (y < top || y > bottom)
          std::copy_n(&got.rgb[size_t(y) * got.width * 3], got.width * 3, &part.rgb[size_t(y) * got.width * 3]);
    diff = qtest::difference(part, got);
    if (diff.empty()) return diff;
    std::this_thread::sleep_for(30ms);
  }
  return diff;
}

TEST(WindowSession, AnswersEveryKindOfPageWithRealInput) {
  qtest::XServer x;
  QTEST_NEED_X_SERVER(x);
  qtest::Sandbox box;
  box.write("q.txt", kPages);
  qtest::Running run = x.start_qsurvey(box);
  std::string win = x.wait_window();
  ASSERT_FALSE(win.empty()) << "no window appeared";

  // The display page, doubled: the screen fits the desktop twice over.
  std::string script = "wait 200\n";
  EXPECT_EQ(wait_for(x, win, qtest::on_host(reference(kPages, script), 2, 0, 0, 1280, 960)), "");
  x.click();
  script += "press left\nwait 150\nrelease left\nwait 300\n";
  EXPECT_EQ(wait_for(x, win, qtest::on_host(reference(kPages, script), 2, 0, 0, 1280, 960)), "");

  // 100 mickeys left on the rating line, one host pixel one mickey; a press
  // marks the point, a downward flick goes to NEXT.
  x.xdotool({"mousemove_relative", "--", "-100", "0"});
  std::this_thread::sleep_for(100ms);
  x.click();
  script += "move -100 0\nwait 100\npress left\nwait 150\nrelease left\nwait 200\n";
  EXPECT_EQ(wait_for(x, win, qtest::on_host(reference(kPages, script), 2, 0, 0, 1280, 960)), "");
  x.xdotool({"mousemove_relative", "--", "0", "60"});
  script += "move 0 60\nwait 300\n";
  EXPECT_EQ(wait_for(x, win, qtest::on_host(reference(kPages, script), 2, 0, 0, 1280, 960)), "");
  x.click();

  // The numeric page, compared on its prompt row (its cursor block blinks on
  // the clock): a rejected 8, then Alt+B (0, scan code 48, the digit 0) and 7.
  script += "press left\nwait 150\nrelease left\nwait 300\n";
  EXPECT_EQ(wait_for(x, win, qtest::on_host(reference(kPages, script), 2, 0, 0, 1280, 960), 900, 959), "");
  x.xdotool({"key", "8", "Return", "alt+b", "7", "Return"});

  const qtest::Outcome& r = run.finish();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(box.read("d.txt"), "\r\n" + qtest::records({34185, 7}));
}

// The numeric field's block blinks on the window, white and black in turn,
// though between two phases the field draws it again and again as it is: the
// draws that change nothing are dropped, and every one that does is shown.
TEST(WindowSession, NumericFieldBlockBlinksWhiteAndBlack) {
  qtest::XServer x;
  QTEST_NEED_X_SERVER(x);
  qtest::Sandbox box;
  box.write("q.txt", "How many?|9\n");
  qtest::Running run = x.start_qsurvey(box);
  std::string win = x.wait_window();
  ASSERT_FALSE(win.empty()) << "no window appeared";
  // The block's inside on the host (screen x 320..325, y 245..249, doubled),
  // left of where the first digit goes.
  constexpr int kInside = 12 * 10;
  std::string seen;  // W and B in the order the colours came, each once in a row
  for (auto until = std::chrono::steady_clock::now() + 8s;
       seen.size() < 5 && std::chrono::steady_clock::now() < until;) {
    qtest::Picture got = x.screenshot(win);
    if (!got.ok()) continue;
    int white = got.white_in(640, 490, 651, 499);
    char colour = white == kInside ? 'W' : white == 0 ? 'B' : '?';
    EXPECT_NE(colour, '?') << "the block half drawn: " << white << " of " << kInside << " white";
    if (colour != '?' && (seen.empty() || seen.back() != colour)) seen += colour;
    std::this_thread::sleep_for(40ms);
  }
  EXPECT_GE(seen.size(), 5u) << "colours seen in turn: " << seen;
  x.xdotool({"key", "3", "Return"});
  const qtest::Outcome& r = run.finish();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(box.read("d.txt"), "\r\n" + qtest::records({3}));
}

// A click as quick as a tap: press and release come together, between two of
// the program's looks at the buttons, and each still leaves its page.
TEST(WindowSession, InstantClicksLeaveEachPage) {
  qtest::XServer x;
  QTEST_NEED_X_SERVER(x);
  const std::string pages = "First page.|D\nSecond page.|D\n";
  qtest::Sandbox box;
  box.write("q.txt", pages);
  qtest::Running run = x.start_qsurvey(box);
  std::string win = x.wait_window();
  ASSERT_FALSE(win.empty()) << "no window appeared";
  std::string script = "wait 200\n";
  for (int page = 0; page < 2; ++page) {
    EXPECT_EQ(wait_for(x, win, qtest::on_host(reference(pages, script), 2, 0, 0, 1280, 960)), "") << page;
    x.xdotool({"click", "1"});
    script += "press left\nwait 150\nrelease left\nwait 300\n";
  }
  const qtest::Outcome& r = run.finish();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(box.read("d.txt"), "\r\n");
}

// Resized, and then hidden and shown again (the server keeps nothing of it
// meanwhile, and only the page's rows with something on them are sent anew),
// the window shows the page.
TEST(WindowSession, ResizedOrHiddenWindowKeepsTheLargestWholeScaleCentredOnBlack) {
  qtest::XServer x;
  QTEST_NEED_X_SERVER(x);
  qtest::Sandbox box;
  box.write("q.txt", "Hello there.|D\n");
  qtest::Running run = x.start_qsurvey(box);
  std::string win = x.wait_window();
  ASSERT_FALSE(win.empty()) << "no window appeared";
  qtest::Picture page = reference("Hello there.|D\n", "wait 200\n");

  struct Size {
    int width, height, scale, x, y;
  } sizes[] = {{1000, 800, 1, 180, 160}, {1340, 1000, 2, 30, 20}, {640, 480, 1, 0, 0}, {1279, 1000, 1, 319, 260}};
  for (const Size& s : sizes) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    x.xdotool({"windowsize", win, std::to_string(s.width), std::to_string(s.height)});
    EXPECT_EQ(wait_for(x, win, on_host(page, s.scale, s.x, s.y, s.width, s.height)), "");
  }
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(x.xdotool_ok("windowunmap --sync " + win));
    ASSERT_TRUE(x.xdotool_ok("windowmap --sync " + win));
    EXPECT_EQ(wait_for(x, win, on_host(page, 1, 319, 260, 1279, 1000)), "") << "shown again";
  }
  x.click();
  const qtest::Outcome& r = run.finish();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(box.read("d.txt"), "\r\n");
}

// A station's screen: QSURVEY_FULLSCREEN=1 fills it, even with no window
// manager, the questionnaire at the largest whole scale in the middle.
TEST(WindowSession, FullScreenFillsTheScreen) {
  qtest::XServer x;
  QTEST_NEED_X_SERVER(x);
  qtest::Sandbox box;
  box.write("q.txt", "Hello there.|D\n");
  qtest::Running run = x.start_qsurvey(box, {{"QSURVEY_FULLSCREEN", "1"}});
  std::string win = x.wait_window();
  ASSERT_FALSE(win.empty()) << "no window appeared";
  qtest::Picture page = reference("Hello there.|D\n", "wait 200\n");
  EXPECT_EQ(wait_for(x, win, on_host(page, 2, 60, 70, 1400, 1100)), "");
  x.click();
  const qtest::Outcome& r = run.finish();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// In full screen the window holds the keyboard, so no other program (the
// desktop's switcher, the Super key's menu) can take it, and the run's own
// ways out still work; a window on a desktop leaves the keyboard alone.
TEST(WindowSession, FullScreenKeepsTheKeyboardAndCtrlCStillBreaks) {
  for (bool full : {true, false}) {
    SCOPED_TRACE(full ? "full screen" : "window");
    qtest::XServer x;
    QTEST_NEED_X_SERVER(x);
    qtest::Sandbox box;
    box.write("q.txt", "Hello there.|D\n");
    qtest::Running run = x.start_qsurvey(box, {{"QSURVEY_FULLSCREEN", full ? "1" : "0"}});
    std::string win = x.wait_window();
    ASSERT_FALSE(win.empty()) << "no window appeared";
    // The grab follows the window's mapping; a window has it at once or never.
    bool grabbed = qtest::eventually([&] { return !x.keyboard_free(); }, full ? 5s : 500ms);
    EXPECT_EQ(grabbed, full);
    x.xdotool({"key", "ctrl+c"});
    const qtest::Outcome& r = run.finish();
    EXPECT_EQ(r.status, 130) << r.out << r.err;
  }
}

// The X server gone under a running questionnaire, or the window destroyed by
// another program (xdotool windowclose, a desktop's kill tool) rather than
// closed on request: the run ends as a closed window does, at once, the
// answers given kept, and says why on standard error.
TEST(WindowSession, LosingTheDisplayOrTheWindowEndsTheRunWithItsAnswersKept) {
  struct Case {
    const char* what;
    bool server_killed;  // else the window destroyed
    bool answered;       // after an answer, else on the first page as soon as it shows
    int rounds;          // the end once raced the exit handler
    const char* err;
  } cases[] = {
      {"display lost", true, true, 3, "qsurvey: the display connection was lost\n"},
      {"window destroyed after an answer", false, true, 1, "qsurvey: the window was destroyed by another program\n"},
      {"window destroyed on the first page", false, false, 1, "qsurvey: the window was destroyed by another program\n"},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < c.rounds; ++round) {
      SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
      qtest::XServer x;
      QTEST_NEED_X_SERVER(x);
      qtest::Sandbox box;
      box.write("q.txt", "How many?|7\nThank you.|D\n");
      qtest::Running run = x.start_qsurvey(box);
      std::string win = x.wait_window();
      ASSERT_FALSE(win.empty()) << "no window appeared";
      if (c.answered) {
        x.xdotool({"key", "3", "Return"});
        ASSERT_TRUE(qtest::eventually([&] { return box.read("d.txt").size() >= 9; }, 5s));
      }
      if (c.server_killed) x.kill_server();
      else ASSERT_TRUE(x.xdotool_ok("windowclose " + win));
      const qtest::Outcome& r = run.finish();
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.status, 130) << r.out << r.err;
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(box.read("d.txt"), c.answered ? "\r\n" + qtest::records({3}) : "\r\n");
    }
  }
}

// Closing the window, or the keyboard break typed in it, ends the run as a
// break does.
TEST(WindowSession, ClosingTheWindowOrCtrlCIsABreak) {
  for (bool by_close : {true, false}) {
    SCOPED_TRACE(by_close ? "window closed" : "Ctrl+C");
    qtest::XServer x;
    QTEST_NEED_X_SERVER(x);
    qtest::Sandbox box;
    box.write("q.txt", "Hello there.|D\n");
    qtest::Running run = x.start_qsurvey(box);
    std::string win = x.wait_window();
    ASSERT_FALSE(win.empty()) << "no window appeared";
    if (by_close) x.close_window(win);
    else x.xdotool({"key", "ctrl+c"});
    const qtest::Outcome& r = run.finish();
    EXPECT_EQ(r.status, 130) << r.out << r.err;
    EXPECT_FALSE(r.timed_out);
  }
}

TEST(WindowStartUp, WithoutADisplayGraphicsFailWithStatus14) {
  qtest::Sandbox box;
  box.write("q.txt", kPages);
  // Without a runtime folder Wayland cannot be reached either; that is no
  // news for standard error.
  auto r = qtest::run(qtest::qsurvey_binary(), {"q.txt", "d.txt"}, box.dir(),
                      {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"SDL_VIDEODRIVER", ""}, {"XDG_RUNTIME_DIR", ""}});
  EXPECT_EQ(r.status, 14) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("Graphics error: no display could be opened", 0), 0u) << r.out;
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_TRUE(box.exists("d.txt"));
  EXPECT_EQ(box.read("d.txt"), "");
}

// A driver the user names himself is taken, even one that shows nothing.
TEST(WindowStartUp, AVideoDriverNamedByTheUserIsTaken) {
  qtest::Sandbox box;
  box.write("q.txt", "");
  auto r = qtest::run(qtest::qsurvey_binary(), {"q.txt", "d.txt"}, box.dir(),
                      {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"SDL_VIDEODRIVER", "offscreen"}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(box.read("d.txt"), "\r\n");
}

}  // namespace
