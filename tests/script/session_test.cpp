// The session script as the shipped binary meets it: a bad or unreadable script
// stops the run before any start-up step, with one line on stderr and status 2;
// the machine lines choose the screen; keys and typed text reach the program;
// pictures show the screen; and a program still waiting after the script is
// done ends with status 3 and no exit handler.
#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace {

using qtest::Outcome;
using qtest::Sandbox;

using qtest::kScriptEnded;
constexpr const char* kClick = "wait 100\npress left\nwait 100\nrelease left\n";

size_t lines(const std::string& s) { return size_t(std::count(s.begin(), s.end(), '\n')); }

TEST(BadScript, OneLineNamingTheScriptsLineAndNoStartUpStep) {
  struct Case {
    std::string script;
    const char* where;  // "session.txt:LINE:"
  } cases[] = {
      {"wait 100\npress left\nclick\n", "session.txt:3:"},
      {"# a respondent\n\nwait x\n", "session.txt:3:"},
      {"adapter hercules\n", "session.txt:1:"},
      {"press left\nwait 100\nrelease left\nkey NoSuchKey\n", "session.txt:4:"},
      {"move 1\n", "session.txt:1:"},
      {kClick + std::string("last\n"), "session.txt:5:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Sandbox box;
    box.write("q.txt", "Hello.|D\n");
    Outcome r = qtest::run_session(box, {"q.txt", "d.txt"}, c.script);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("qsurvey: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.where), std::string::npos) << r.err;
    EXPECT_FALSE(box.exists("d.txt")) << "the data file was opened";
  }
  // Even a run that would fail its own first step never gets there.
  Sandbox box;
  Outcome r = qtest::run_session(box, {}, "bogus\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "") << "the usage line was printed";
}

TEST(BadScript, UnreadableScript) {
  Sandbox box;
  box.write("q.txt", "Hello.|D\n");
  box.write("folder/x", "");
  for (const char* script : {"missing.txt", "folder"}) {
    SCOPED_TRACE(script);
    Outcome r = qtest::run(qtest::qsurvey_binary(), {"q.txt", "d.txt"}, box.dir(), {{"QSURVEY_SCRIPT", script}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find(script), std::string::npos) << r.err;
    EXPECT_FALSE(box.exists("d.txt"));
  }
}

TEST(SessionEnd, ProgramStillWaitingEndsWithStatus3AndNoExitHandler) {
  struct Case {
    const char* what;
    const char* questions;
    std::string script;
  } cases[] = {
      {"nothing done on the NEXT page", "Hello.|D\n", ""},
      {"clicks run out on the second page", "Hello.|D\nAgain.|D\n", kClick},
      {"the mouse still moving when the script ends", "Hello.|D\n", "wait 500\nmove 0 -40\nwait 30000\n"},
      {"a key awaited on the unknown-type screen", "x|X\n", "wait 100\nmove 5 5\n"},
      {"digits typed but no Enter", "How many?|99\n", "wait 50\ntype 42\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.write("q.txt", c.questions);
    Outcome r = qtest::run_session(box, {"q.txt", "d.txt"}, "last final.png\n" + c.script);
    EXPECT_EQ(r.status, 3);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.err, kScriptEnded);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(box.exists("final.png")) << "the exit handler left graphics mode";
  }
}

TEST(SessionEnd, AnsweredInTimeTheProgramEndsItself) {
  // A click that comes only after 59 s of script time is still taken: the
  // session cannot end while commands are still to come.
  Sandbox box;
  box.write("q.txt", "Hello.|D\n");
  Outcome r = qtest::run_session(box, {"q.txt", "d.txt"}, "wait 59000\npress left\nwait 100\nrelease left\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST(Machine, AdaptersGiveTheirScreens) {
  struct Case {
    const char* adapter;
    int width, height;
  } cases[] = {{"", 640, 480}, {"adapter vga\n", 640, 480}, {"adapter ega\n", 640, 350}, {"adapter cga\n", 640, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adapter);
    Sandbox box;
    box.write("q.txt", "Hello.|D\n");
    Outcome r = qtest::run_session(box, {"q.txt", "d.txt"}, std::string("wait 50\nsnap s.png\n") + kClick + c.adapter);
    EXPECT_EQ(r.status, 0) << r.err;
    qtest::Picture pic = qtest::load_png(box.path("s.png"));
    ASSERT_TRUE(pic.ok());
    EXPECT_EQ(pic.width, c.width);
    EXPECT_EQ(pic.height, c.height);
    // The page: text at the top, the NEXT button at the bottom, all else black.
    EXPECT_GT(pic.white_in(0, 0, pic.width - 1, 20), 0) << "no text at the top";
    EXPECT_GT(pic.white_in(0, pic.height - 40, pic.width - 1, pic.height - 1), 0) << "no button at the bottom";
    int other = 0;
    for (int y = 0; y < pic.height; ++y)
      for (int x = 0; x < pic.width; ++x) other += !pic.white(x, y) && !pic.black(x, y);
    EXPECT_EQ(other, 0) << "only black and white are drawn";
  }
  Sandbox box;
  box.write("q.txt", "Hello.|D\n");
  Outcome r = qtest::run_session(box, {"q.txt", "d.txt"}, std::string(kClick) + "adapter none\n");
  EXPECT_EQ(r.status, 14);
}

TEST(Pictures, ShotShowsTheCursorLastTheFinalScreen) {
  Sandbox box;
  box.write("q.txt", "Hello.|D\n");
  Outcome r = qtest::run_session(box, {"q.txt", "d.txt"},
                                 "wait 100\nsnap snap.png\nshot shot.png\nlast last.png\n" + std::string(kClick));
  ASSERT_EQ(r.status, 0) << r.err;
  qtest::Picture snap = qtest::load_png(box.path("snap.png"));
  qtest::Picture shot = qtest::load_png(box.path("shot.png"));
  qtest::Picture last = qtest::load_png(box.path("last.png"));
  ASSERT_TRUE(snap.ok() && shot.ok() && last.ok());
  // The NEXT page holds the cursor shown inside the button: the shot differs from
  // the snap in one cursor-sized patch and nowhere else.
  int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      if (shot.white(x, y) != snap.white(x, y) || shot.black(x, y) != snap.black(x, y)) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  ASSERT_GE(right, 0) << "no cursor in the shot";
  EXPECT_LE(right - left, 10);
  EXPECT_LE(bottom - top, 16);
  EXPECT_GT(top, 400) << "the cursor is held in the NEXT button";
  // last: the screen as graphics mode was left, after the click: the button
  // highlighted, so it differs from the snap, but still no cursor.
  EXPECT_GT(last.white_in(0, 400, 639, 479), snap.white_in(0, 400, 639, 479));
}

TEST(Keys, TypedTextAndKeysReachTheProgram) {
  struct Case {
    const char* what;
    std::string keys;
    long value;
  } cases[] = {
      {"type then Enter", "type 42\nkey Enter\n", 42},
      {"single keys", "key 7\nkey 3\nkey Enter\n", 73},
      {"Backspace", "type 19\nkey Backspace\ntype 8\nkey Enter\n", 18},
      {"arrows and function keys are ignored", "key 5\nkey Up\nkey F1\nkey Del\nkey Enter\n", 5},
      {"Alt+B, Alt+N and Alt+M arrive as scan codes 48, 49, 50", "key Alt+N\nkey Alt+B\nkey Alt+M\nkey Enter\n", 102},
      {"#N gives one key value", "key #51\nkey #13\n", 3},
      {"a blank typed is not a digit", "type 6 6\nkey Enter\n", 66},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.write("q.txt", "How many?|999\n");
    Outcome r = qtest::run_session(box, {"q.txt", "d.txt"}, "wait 50\n" + c.keys);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(box.read("d.txt"), "\r\n" + qtest::records({c.value}));
  }
}

TEST(Keys, AnyKeyLeavesTheUnknownTypeScreen) {
  for (const char* key : {"key Space", "key Alt+B", "key F12", "type q", "key #0"}) {
    SCOPED_TRACE(key);
    Sandbox box;
    box.write("q.txt", "x|X\n");
    Outcome r = qtest::run_session(box, {"q.txt", "d.txt"}, std::string("wait 200\n") + key + "\n");
    EXPECT_EQ(r.status, 200) << r.err;
  }
}

}  // namespace
