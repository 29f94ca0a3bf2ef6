// The numeric entry field: what each key does to the field, which numbers a
// bound accepts, keys typed ahead, the blink of the cursor block on the run's
// clock, the field's pixels on every adapter, and the screen that ends a run
// whose question file gives a bound the field cannot work with.
#include <cctype>
#include <sstream>

#include "tests/widgets/widgets.h"

namespace {

using qtest::records;
using qtest::Sandbox;
using wtest::Expected;
using wtest::Script;

using qtest::kScriptEnded;

// Keys written as the script names them, separated by blanks, all typed at t.
void Keys(Script& s, long t, const std::string& keys) {
  std::istringstream in(keys);
  std::string k;
  while (in >> k) s.at(t, "key " + k);
}

// The block's colour in a snapshot taken at ms: the last blink pass ran a
// millisecond earlier, at 18.2 ticks a second; phase k starts at the first
// tick t with t >= 6.066666666666666 k, and even phases are white.
bool BlockWhiteAt(long ms) {
  long ticks = (ms - 1) * 182 / 10000;
  long phase = 0;
  while (6.066666666666666 * double(phase + 1) <= double(ticks)) ++phase;
  return phase % 2 == 0;
}

struct Entry {
  const char* bound;  // as written after the '|'
  const char* keys;
  long want;
};

// One numeric page each, answered in one run.
const Entry kEntries[] = {
    {"7", "7 Enter", 7},
    {"7", "8 Enter 7 Enter", 7},
    {"07 workshops", "0 7 Enter", 7},
    {"7", "1 2 3 4 5 6 7 Enter", 7},  // the sixth digit empties the field: 7 is typed anew
    {"1", "0 Enter 2 Enter 0 1 Enter", 1},
    {"1", "0 0 0 0 0 Enter 0 0 0 0 1 Enter", 1},
    {"2", "3 Enter 2 Enter", 2},
    {"32767", "3 2 7 6 8 Enter 9 9 9 9 9 Enter 3 2 7 6 7 Enter", 32767},
    {"32767", "3 2 7 6 6 Enter", 32766},
    {"32767", "1 2 3 4 5 6 Enter 4 2 Enter", 42},
    {"9", "1 2 Backspace Enter", 1},
    {"9", "Backspace Backspace 3 Enter", 3},
    {"9", "4 Backspace Backspace 6 Enter", 6},
    {"32767", "Alt+N Alt+B Alt+M Enter", 102},  // scan codes 49, 48, 50
    {"9", "#0 #52 Enter", 4},                   // a 0 and then 52: the digit 4
    {"9",
     "a Z - + . , Space Tab Esc F1 F10 F12 Up Down Left Right Home End PgUp PgDn Ins Del Alt+A Alt+S Alt+1 Alt+0 "
     "#128 #176 #200 #255 #0 #1 #27 #47 #58 - 5 Enter",
     5},
};

TEST(NumberField, AcceptsOnlyANumberFromOneToTheBound) {
  Sandbox box;
  std::string q;
  Script s;
  std::vector<long> want;
  long t = 50;
  for (const Entry& e : kEntries) {
    q += std::string("How many?|") + e.bound + "\n";
    Keys(s, t, e.keys);
    want.push_back(e.want);
    t += 100;
  }
  box.write("q.txt", q);
  auto r = qtest::run_session(box, {"q.txt", "d.txt"}, s.text());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string data = box.read("d.txt");
  // More than nine records: the line wraps as for any page.
  std::vector<long> first(want.begin(), want.begin() + 9), rest(want.begin() + 9, want.end());
  EXPECT_EQ(data, "\r\n" + records(first) + "\r\n       " + records(rest));
}

TEST(NumberField, KeysTypedAheadOneOfThemTakenBetweenPages) {
  Sandbox box;
  box.write("q.txt", "Welcome.|D\nHow many?|7\nAnd now?|7\nLast one?|9\nFinal?|9\n");
  Script s;
  Keys(s, 100, "9 4 Enter");  // on the display page: the 9 goes before the next page
  s.click(200);
  Keys(s, 600, "3 Enter 5 Enter 6 Enter");  // the 5 goes between the numeric pages
  Keys(s, 700, "Esc 8 Enter");              // a field ignores Esc
  auto r = qtest::run_session(box, {"q.txt", "d.txt"}, s.text());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(box.read("d.txt"), "\r\n" + records({4, 3, 6, 8}));
}

// After a rating page has shown the cursor, the field hides it; clicks and
// motion during entry change nothing on the screen and nothing in the answer.
TEST(NumberField, MouseDoesNothingAndTheCursorStaysHidden) {
  Sandbox box;
  box.write("q.txt", "Agree?|A\nHow many?|9\n");
  Script s;
  long t = s.rate(0, 319);
  s.at(t, "goto 319 300").at(t + 10, "press left").at(t + 60, "move 40 40");
  s.at(t + 80, "press right").at(t + 100, "shot with.png").at(t + 100, "snap without.png");
  s.at(t + 120, "release left").at(t + 120, "release right");
  Keys(s, t + 150, "2 Enter");
  auto r = qtest::run_session(box, {"q.txt", "d.txt"}, s.text());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(box.read("d.txt"), "\r\n" + records({50000, 2}));
  auto with = qtest::load_png(box.path("with.png")), without = qtest::load_png(box.path("without.png"));
  ASSERT_TRUE(with.ok() && without.ok());
  EXPECT_TRUE(with.rgb == without.rgb) << "the mouse cursor is on the screen";
}

// Ticks 0..6 are phase 0 (white), 7..12 phase 1 (black); tick 7 begins at
// 385 ms. Tick 90 is the last of phase 14 and tick 91, at 5000 ms, the first
// of phase 15: the divisor is the double constant, just below 91/15.
TEST(NumberField, CursorBlockBlinksOnTheRunsClock) {
  const long times[] = {200, 385, 386, 550, 714, 716, 900, 5000, 5001, 10001, 33000};
  Sandbox box;
  box.write("q.txt", "How many?|9\n");
  Script s;
  for (long ms : times) s.at(ms, "snap at" + std::to_string(ms) + ".png");
  Keys(s, 34000, "1 Enter");
  auto r = qtest::run_session(box, {"q.txt", "d.txt"}, s.text());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(box.read("d.txt"), "\r\n" + records({1}));
  const bool white[] = {true, true, false, false, false, true, true, true, false, true, BlockWhiteAt(33000)};
  for (size_t i = 0; i < std::size(times); ++i) {
    EXPECT_EQ(BlockWhiteAt(times[i]), white[i]) << times[i];
    auto pic = qtest::load_png(box.path("at" + std::to_string(times[i]) + ".png"));
    ASSERT_TRUE(pic.ok());
    int row = wtest::AnswerRow(480, 8);  // 243
    EXPECT_EQ(pic.white_in(319, row, 327, row + 8), white[i] ? 81 : 0) << "at " << times[i] << " ms";
    EXPECT_EQ(pic.white_in(328, row, 639, row + 8), 0);
  }
}

// The field screen after each step of typing, with the bound 7.
struct Step {
  long t;
  const char* keys;
  const char* shows;  // the digits in the field afterwards
};
const Step kSteps[] = {
    {100, "1 2", "12"},       {200, "Enter", ""},  // 12 is above 7
    {300, "Enter", ""},                            // empty gives 0
    {400, "0", "0"},          {500, "Enter", ""},  // 0 is below 1
    {600, "7 Backspace Backspace", ""},
    {700, "1 2 3 4 5", "12345"},
    {800, "6", ""},  // a sixth digit empties the field
    {900, "0 7", "07"},
};

class FieldPixels : public testing::TestWithParam<wtest::Screen> {};

TEST_P(FieldPixels, PromptMarkDigitsAndBlockAfterEveryKey) {
  const wtest::Screen& a = GetParam();
  Sandbox box;
  box.write("q.txt", "How many of the 7 workshops did you attend?\nType the number and press ENTER.|7\n");
  Script s(std::string("adapter ") + a.name);
  s.at(50, "snap step0.png");
  for (size_t i = 0; i < std::size(kSteps); ++i) {
    Keys(s, kSteps[i].t, kSteps[i].keys);
    s.at(kSteps[i].t + 50, "snap step" + std::to_string(i + 1) + ".png");
  }
  Keys(s, 1000, "Enter");
  s.at(0, "last done.png");
  auto r = qtest::run_session(box, {"q.txt", "d.txt"}, s.text());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(box.read("d.txt"), "\r\n" + records({7}));

  Expected page(a.height);
  int row = wtest::AnswerRow(a.height, page.page({"How many of the 7 workshops did you attend?",
                                                  "Type the number and press ENTER."}));
  page.text(195, a.height - 1 - 18, "Enter a number and press ENTER.");
  page.text(303, row, "?>");
  auto field = [&](const std::string& digits, long ms) {
    Expected e = page;
    e.text(319, row, digits);
    int p = int(digits.size());
    e.bar(319 + 8 * p, row, 327 + 8 * p, row + 8, BlockWhiteAt(ms));
    return e;
  };
  EXPECT_EQ(wtest::Differences(qtest::load_png(box.path("step0.png")), field("", 50)), "");
  for (size_t i = 0; i < std::size(kSteps); ++i)
    EXPECT_EQ(wtest::Differences(qtest::load_png(box.path("step" + std::to_string(i + 1) + ".png")),
                                 field(kSteps[i].shows, kSteps[i].t + 50)),
              "")
        << "after " << kSteps[i].keys;
  // The row is not drawn again after Enter: the block stays as the last pass left it.
  EXPECT_EQ(wtest::Differences(qtest::load_png(box.path("done.png")), field("07", 1000)), "");
}

INSTANTIATE_TEST_SUITE_P(Adapters, FieldPixels, testing::ValuesIn(wtest::kScreens), wtest::ScreenName);

// A bound outside 1..32767 as written in the question file leaves nothing the
// field could accept ('|65543' would be 7 in 16 bits): the run ends on a screen
// of its own after a key, with status 200; earlier records stay.
class UnusableBound : public testing::TestWithParam<const char*> {};

TEST_P(UnusableBound, EndsTheRunAfterAKey) {
  Sandbox box;
  box.write("q.txt", std::string("How many?|9\nAnd now?|") + GetParam() + "\nNever shown.|D\n");
  Script s;
  Keys(s, 50, "3 Enter");
  s.at(200, "snap message.png");
  Keys(s, 300, "x");
  auto r = qtest::run_session(box, {"q.txt", "d.txt"}, s.text());
  EXPECT_EQ(r.status, 200) << r.out << r.err;
  EXPECT_EQ(box.read("d.txt"), "\r\n" + records({3}));
  Expected want(480);
  want.text(0, 0, "Invalid number range in question file.");
  want.text(0, 50, "Press any key to exit.");
  EXPECT_EQ(wtest::Differences(qtest::load_png(box.path("message.png")), want), "");
}

INSTANTIATE_TEST_SUITE_P(QuestionFile, UnusableBound, testing::Values("0", "00", "32768", "40000", "65543", "0 or more"),
                         [](const auto& info) {
                           std::string name = "bound_";
                           for (const char* c = info.param; *c; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

TEST(UnusableBoundScreen, WaitsForAKey) {
  Sandbox box;
  box.write("q.txt", "How many?|0\n");
  auto r = qtest::run_session(box, {"q.txt", "d.txt"}, "wait 100\npress left\nwait 100\nrelease left\n");
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_NE(r.err.find(kScriptEnded), std::string::npos) << r.err;
}

// The wrap is due before the page is handled, whatever the page turns out to be.
TEST(UnusableBoundScreen, ComesAfterTheWrapOfAFullLine) {
  Sandbox box;
  std::string q;
  Script s;
  for (int i = 1; i <= 9; ++i) {
    q += "How many?|9\n";
    Keys(s, 100 * i, std::to_string(i) + " Enter");
  }
  q += "And now?|40000\n";
  Keys(s, 1000, "Enter");
  box.write("q.txt", q);
  auto r = qtest::run_session(box, {"q.txt", "d.txt"}, s.text());
  EXPECT_EQ(r.status, 200) << r.out << r.err;
  EXPECT_EQ(box.read("d.txt"), "\r\n" + records({1, 2, 3, 4, 5, 6, 7, 8, 9}) + "\r\n       ");
}

}  // namespace
