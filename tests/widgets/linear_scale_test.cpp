// The rating line of agreement and satisfaction pages, driven as a respondent
// drives it: a press on the line marks a point, a downward flick goes to NEXT,
// an upward flick comes back, a click confirms. The records say where the point
// was; snapshots show the labels, the line, the marker and the NEXT button.
#include <cctype>

#include "tests/widgets/widgets.h"

namespace {

using qtest::records;
using qtest::Sandbox;
using wtest::Expected;
using wtest::Script;

using qtest::kScriptEnded;

// On a 640-pixel screen the line runs from x 6 to 632: the result is the whole
// part of (x - 6) x 100000 / 626.
long At(int x) { return long(x - 6) * 100000 / 626; }

TEST(RatingLine, ResultsAcrossTheLine) {
  const int xs[] = {6, 7, 100, 631, 632, 319, 0, 639, 200};
  // Mostly literal numbers, so the formula in At is not checked against itself. For x 100, 94 x
  // 100000 / 626 is 15015.97, cut to 15015. The presses at 0 and 639 lie outside the line and
  // count as its ends, where the bare formula would give -958 for x 0.
  const std::vector<long> want = {0, 159, 15015, 99840, 100000, 50000, 0, 100000, At(200)};
  Sandbox box;
  std::string q;
  // Even pages are agreement and odd ones satisfaction, written with a small s, so both kinds and
  // both letter cases of the kind character are covered in one run.
  for (size_t i = 0; i < std::size(xs); ++i) q += i % 2 ? "Rate it.|s\n" : "Agree?|A\n";
  box.write("q.txt", q);
  Script s;
  long t = 0;
  // rate returns the time from which the next page can be answered, so the nine ratings follow one
  // another in a single script.
  for (int x : xs) t = s.rate(t, x);
  auto r = qtest::run_session(box, {"q.txt", "d.txt"}, s.text());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(box.read("d.txt"), "\r\n" + records(want));
}

// Every case ends with a record, or with the program still waiting (status 3).
struct Case {
  // Also the source of the test's name, so two cases must still differ after punctuation and
  // spaces have become underscores.
  const char* what;
  const char* pages;  // kind characters, one page each
  // Pairs of time and command. They need not be listed in order of time: the slow descents below
  // add the press at 1000 after moves that run to 1490.
  std::vector<std::pair<long, std::string>> script;
  std::vector<long> want;  // empty: still waiting at the end
  // Follows q.txt and d.txt on the command line; the first entry is the threshold.
  std::vector<std::string> args = {};
};

// A typical near miss marks x 100, makes a motion that must not count as a flick, then goes to x
// 200 and presses again. If the motion had wrongly reached NEXT, that second press would confirm
// At(100), which is 15015. Still on the line, it replaces the point, and the record after a real
// flick is At(200), which is 30990. The cases for the way back work the other way round: a press
// at x 200 that comes while still at NEXT confirms the old value.
std::vector<Case> Cases() {
  return {
      {"flick before any point reaches nothing and is used up", "A",
       {{100, "move 0 50"}, {300, "goto 200 0"}, {400, "press left"}, {550, "release left"},
        {700, "goto 300 0"}, {800, "press left"}, {950, "release left"},
        {1100, "move 0 11"}, {1300, "press left"}, {1450, "release left"}},
       {At(300)}},
      {"exactly ten down is no flick, eleven is", "A",
       {{0, "goto 100 0"}, {100, "press left"}, {250, "release left"}, {400, "move 0 10"},
        {600, "goto 200 0"}, {700, "press left"}, {850, "release left"},
        {1000, "move 0 11"}, {1200, "press left"}, {1350, "release left"}},
       {At(200)}},
      {"exactly ten up is no return", "A",
       {{0, "goto 100 0"}, {100, "press left"}, {250, "release left"}, {400, "move 0 11"},
        {600, "move 0 -10"}, {800, "goto 200 0"}, {900, "press left"}, {1050, "release left"}},
       {At(100)}},
      {"eleven up returns to the line, the value kept", "A",
       {{0, "goto 100 0"}, {100, "press left"}, {250, "release left"}, {400, "move 0 11"},
        {600, "move 0 -11"}, {800, "move 0 11"}, {1000, "press left"}, {1150, "release left"}},
       {At(100)}},
      {"after the return a new press replaces the value", "A",
       {{0, "goto 100 0"}, {100, "press left"}, {250, "release left"}, {400, "move 0 11"},
        {600, "move 0 -11"}, {800, "goto 500 0"}, {900, "press left"}, {1050, "release left"},
        {1200, "move 0 11"}, {1400, "press left"}, {1550, "release left"}},
       {At(500)}},
      {"a slow descent is no flick", "A",
       {{0, "goto 100 0"}, {100, "press left"}, {250, "release left"},
        {400, "move 0 8"}, {460, "move 0 8"}, {520, "move 0 8"}, {580, "move 0 8"}, {640, "move 0 8"},
        {800, "goto 200 0"}, {900, "press left"}, {1050, "release left"}},
       {}},
      {"press and flick in the same pass mark first, then go to NEXT", "A",
       {{0, "goto 150 0"}, {100, "press left"}, {110, "move 0 11"}, {300, "release left"},
        {500, "press left"}, {650, "release left"}},
       {At(150)}},
      {"dragging moves the point", "S",
       {{0, "goto 100 0"}, {100, "press left"}, {200, "goto 250 0"}, {300, "move 100 0"},
        {400, "release left"}, {600, "move 0 11"}, {800, "press left"}, {950, "release left"}},
       {At(350)}},
      {"the right button marks nothing", "A",
       {{0, "goto 100 0"}, {100, "press right"}, {250, "release right"}, {400, "move 0 11"},
        {600, "goto 200 0"}, {700, "press left"}, {850, "release left"},
        {1000, "move 0 11"}, {1200, "press left"}, {1350, "release left"}},
       {At(200)}},
      {"both buttons mark nothing", "A",
       {{0, "goto 100 0"}, {100, "press right"}, {100, "press left"}, {250, "release left"},
        {250, "release right"}, {400, "move 0 11"},
        {600, "goto 200 0"}, {700, "press left"}, {850, "release left"},
        {1000, "move 0 11"}, {1200, "press left"}, {1350, "release left"}},
       {At(200)}},
      {"a press held over from a display page marks nothing", "DA",
       {{100, "press left"}, {500, "goto 150 0"}, {1000, "release left"}, {1200, "move 0 11"},
        {1400, "goto 200 0"}, {1500, "press left"}, {1650, "release left"},
        {1800, "move 0 11"}, {2000, "press left"}, {2150, "release left"}},
       {At(200)}},
      {"keys are left for the page loop: Esc ends the run after the page", "AD",
       {{50, "key Esc"}, {60, "key 5"}, {0, "goto 100 0"}, {100, "press left"}, {250, "release left"},
        {400, "move 0 11"}, {600, "press left"}, {750, "release left"}},
       {At(100)}},
      // The threshold from the command line, whatever its value.
      {"threshold 25: exactly 25 is no flick, 26 is", "A",
       {{0, "goto 100 0"}, {100, "press left"}, {250, "release left"}, {400, "move 0 25"},
        {600, "goto 200 0"}, {700, "press left"}, {850, "release left"},
        {1000, "move 0 26"}, {1200, "move 0 -25"}, {1400, "goto 0 0"}, {1500, "press left"}, {1650, "release left"}},
       {At(200)},
       {"25"}},
      {"threshold 70000 is 4464 in 16 bits", "A",
       {{0, "goto 100 0"}, {100, "press left"}, {250, "release left"}, {400, "move 0 4464"},
        {600, "goto 200 0"}, {700, "press left"}, {850, "release left"},
        {1000, "move 0 4465"}, {1200, "move 0 -4464"}, {1400, "press left"}, {1550, "release left"}},
       {At(200)},
       {"70000"}},
      {"threshold as text is 0: any motion is a flick", "A",
       {{0, "goto 100 0"}, {100, "press left"}, {250, "release left"}, {400, "move 0 1"},
        {600, "move 0 -1"}, {800, "goto 200 0"}, {900, "press left"}, {1050, "release left"},
        {1200, "move 0 1"}, {1400, "press left"}, {1550, "release left"}},
       {At(200)},
       {"steep"}},
      {"four arguments keep the threshold at 10", "A",
       {{0, "goto 100 0"}, {100, "press left"}, {250, "release left"}, {400, "move 0 10"},
        {600, "goto 200 0"}, {700, "press left"}, {850, "release left"},
        {1000, "move 0 11"}, {1200, "press left"}, {1350, "release left"}},
       {At(200)},
       {"1", "extra"}},
      // Negative: at the line a pass with less than 3 mickeys up goes to NEXT,
      // at NEXT a pass with less than 3 down comes back.
      {"threshold -3: a steady slow descent is held at NEXT", "A",
       [] {
         // The point is marked at x 319, the middle of the line: 313 x 100000 / 626 is exactly
         // 50000.
         std::vector<std::pair<long, std::string>> s = {{0, "goto 319 0"}, {100, "press left"}, {250, "release left"}};
         // A hundred moves of one mickey, from 500 to 1490. The case depends on a pass gathering
         // several of them: with three or more down, the pass is not below the bound, and the
         // respondent stays at NEXT.
         for (long t = 500; t < 1500; t += 10) s.push_back({t, "move 0 1"});
         // The press and release fall inside the descent, which goes on to 1490, so the motion
         // still holds the respondent at NEXT when the click comes.
         s.push_back({1000, "press left"}), s.push_back({1200, "release left"});
         return s;
       }(),
       {50000},
       {"-3"}},
      {"threshold -3: a still mouse is never held at NEXT", "A",
       {{0, "goto 319 0"}, {100, "press left"}, {250, "release left"}, {1000, "press left"}, {1200, "release left"},
        {1500, "press left"}, {1700, "release left"}},
       {},
       {"-3"}},
      {"the same slow descent with threshold 10 reaches nothing", "A",
       [] {
         std::vector<std::pair<long, std::string>> s = {{0, "goto 319 0"}, {100, "press left"}, {250, "release left"}};
         // The same moves as in the threshold -3 case, but here no single pass gathers more than
         // 10 mickeys. Motion is not added up over passes, so a hundred mickeys in all are still
         // no flick.
         for (long t = 500; t < 1500; t += 10) s.push_back({t, "move 0 1"});
         // This press falls on the line and only marks x 319 again. Nothing confirms it, so the
         // script runs out with the page still open.
         s.push_back({1000, "press left"}), s.push_back({1200, "release left"});
         return s;
       }(),
       {}},
      {"threshold -32768 stays -32768: NEXT at once and no way back", "A",
       {{0, "goto 319 0"}, {100, "press left"}, {250, "release left"}, {500, "move 0 -30000"},
        {600, "move 0 -2768"}, {700, "goto 100 0"}, {800, "press left"}, {950, "release left"}},
       {50000},
       {"-32768"}},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Failures then show the case's description instead of a dump of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class Rating : public testing::TestWithParam<Case> {};

TEST_P(Rating, RecordsWhereThePointWas) {
  const Case& c = GetParam();
  Sandbox box;
  std::string q;
  // One page for each kind character: "DA" becomes a display page followed by an agreement page.
  for (const char* k = c.pages; *k; ++k) q += std::string("Page.|") + *k + "\n";
  box.write("q.txt", q);
  Script s;
  for (auto& [t, command] : c.script) s.at(t, command);
  std::vector<std::string> args = {"q.txt", "d.txt"};
  // The case with "1" and "extra" makes four arguments in all, and its threshold stays at 10
  // although the third argument says 1.
  args.insert(args.end(), c.args.begin(), c.args.end());
  auto r = qtest::run_session(box, args, s.text());
  // Status 3 alone would not say why the run stopped, so the message on standard error must also
  // show that the script ended while the program was waiting.
  if (c.want.empty()) {
    EXPECT_EQ(r.status, 3) << c.what << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find(kScriptEnded), std::string::npos) << r.err;
  } else {
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out << r.err;
    EXPECT_EQ(box.read("d.txt"), "\r\n" + records(c.want)) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Line, Rating, testing::ValuesIn(Cases()), [](const auto& info) {
  std::string name;
  // Test names may hold only letters, digits and underscores: "threshold -3: a" becomes
  // "threshold__3__a". The cast is needed because isalnum is undefined for negative char values.
  for (const char* c = info.param.what; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
});

// The screen of a satisfaction page: before a point, with the marker, while
// dragging (one marker only), after the return from NEXT, and on leaving.
class RatingPixels : public testing::TestWithParam<wtest::Screen> {};

TEST_P(RatingPixels, LabelsLineMarkerAndButton) {
  const wtest::Screen& a = GetParam();
  Sandbox box;
  box.write("q.txt", "How satisfied are you\nwith the course?|S\n");
  Script s(std::string("adapter ") + a.name);
  s.at(80, "snap fresh.png");
  // The button stays down from 200 to 500. The first picture is taken before the pointer moves on,
  // and the goto at 350 is therefore a drag, not a new press.
  s.at(100, "goto 100 0").at(200, "press left").at(300, "snap marked.png");
  s.at(350, "goto 632 0").at(450, "snap dragged.png").at(500, "release left");
  // Down to NEXT and back up, with the picture taken on the line again: the return must leave the
  // marker where the drag put it.
  s.at(600, "move 0 11").at(800, "move 0 -11").at(1000, "snap back.png");
  s.at(1100, "move 0 11").at(1300, "press left").at(1450, "release left");
  s.at(0, "last done.png");
  auto r = qtest::run_session(box, {"q.txt", "d.txt"}, s.text());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(box.read("d.txt"), "\r\n" + records({100000}));

  Expected fresh(a.height);
  // The question has to be drawn first, because the row of the line follows from what page
  // returns, and so from the number of question lines.
  int row = wtest::AnswerRow(a.height, fresh.page({"How satisfied are you", "with the course?"}));
  fresh.text(8, row + 2, "SATISFIED");
  // Twelve letters of 8 pixels are 96 wide, so the label starts at x 534 and ends two pixels short
  // of x 632.
  fresh.text(632 - 96 - 2, row + 2, "DISSATISFIED");
  fresh.bar(6, row, 632, row);
  fresh.next_button(false);
  // Copied only after the labels, line and plain button are drawn, so these parts are common to
  // all four pictures.
  Expected marked = fresh, dragged = fresh, done = fresh;
  // The marker is 8 pixels high, from row - 7 to row, and its lowest pixel lies on the line
  // itself.
  marked.bar(100, row - 7, 100, row);
  // Starts from fresh and not from marked, so a marker left behind at x 100 would show up as a
  // difference.
  dragged.bar(632, row - 7, 632, row);
  done.bar(632, row - 7, 632, row);
  done.next_button(true);
  EXPECT_EQ(wtest::Differences(qtest::load_png(box.path("fresh.png")), fresh), "");
  EXPECT_EQ(wtest::Differences(qtest::load_png(box.path("marked.png")), marked), "");
  EXPECT_EQ(wtest::Differences(qtest::load_png(box.path("dragged.png")), dragged), "");
  EXPECT_EQ(wtest::Differences(qtest::load_png(box.path("back.png")), dragged), "");
  EXPECT_EQ(wtest::Differences(qtest::load_png(box.path("done.png")), done), "");
}

INSTANTIATE_TEST_SUITE_P(Adapters, RatingPixels, testing::ValuesIn(wtest::kScreens), wtest::ScreenName);

// The press that marks the point is still down when the flick reaches NEXT:
// it is no click there. The button stays plain until a new press.
TEST(RatingLine, PressHeldIntoNextIsNoClick) {
  Sandbox box;
  box.write("q.txt", "Agree?|A\nThanks.|D\n");
  Script s;
  // The press and the motion are only 10 apart, so that one pass sees both: the point is marked
  // and NEXT is reached with the button still down.
  s.at(0, "goto 150 0").at(100, "press left").at(110, "move 0 11").at(400, "snap held.png");
  s.at(500, "release left").at(700, "snap released.png");
  // The first new press confirms the rating; the click at 1200 is for the display page, which adds
  // no record.
  s.click(800);
  s.click(1200);
  auto r = qtest::run_session(box, {"q.txt", "d.txt"}, s.text());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(box.read("d.txt"), "\r\n" + records({At(150)}));
  Expected want(480);
  int row = wtest::AnswerRow(480, want.page({"Agree?"}));
  want.text(8, row + 2, "AGREE"), want.text(632 - 64 - 2, row + 2, "DISAGREE");
  want.bar(6, row, 632, row), want.bar(150, row - 7, 150, row);
  want.next_button(false);
  // Both pictures must equal the same expectation: neither holding the old press nor letting it go
  // may change the button.
  EXPECT_EQ(wtest::Differences(qtest::load_png(box.path("held.png")), want), "");
  EXPECT_EQ(wtest::Differences(qtest::load_png(box.path("released.png")), want), "");
}

// An agreement page on the large screen, spelled out: the line x 6..632 at
// y 243, "AGREE" at x 8 and "DISAGREE" at x 566, y 245; a marker at x 319 from
// y 236 to 243, the strip above the line otherwise black.
TEST(RatingLinePixels, AgreementPageOnTheLargeScreen) {
  Sandbox box;
  box.write("q.txt", "The lectures were easy to follow.|A\n");
  Script s;
  s.at(0, "goto 319 0").at(100, "press left").at(250, "release left").at(300, "snap marked.png");
  s.at(400, "move 0 11").at(600, "press left").at(750, "release left");
  auto r = qtest::run_session(box, {"q.txt", "d.txt"}, s.text());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(box.read("d.txt"), "\r\n" + records({50000}));
  auto pic = qtest::load_png(box.path("marked.png"));
  ASSERT_TRUE(pic.ok());
  // Both ends belong to the line: 632 - 6 + 1 = 627 pixels.
  EXPECT_EQ(pic.white_in(0, 243, 639, 243), 627);
  EXPECT_TRUE(pic.white(6, 243) && pic.white(632, 243) && pic.black(5, 243) && pic.black(633, 243));
  // Above the line only the marker's upper seven pixels may be white. The next check adds the
  // line's own pixel at x 319 and gets eight.
  EXPECT_EQ(pic.white_in(0, 236, 639, 242), 7) << pic.art(310, 234, 328, 244);
  EXPECT_EQ(pic.white_in(319, 236, 319, 243), 8);
  EXPECT_EQ(pic.white_in(0, 235, 639, 235) + pic.white_in(0, 244, 639, 244), 0);
  Expected labels(480);
  labels.text(8, 245, "AGREE"), labels.text(566, 245, "DISAGREE");
  // Compares only the number of white pixels with that of the two drawn labels. The next check
  // adds the position: outside x 8 to 47 (five letters of 8 pixels) and x 566 to 629 (eight
  // letters) the band must be black.
  EXPECT_EQ(pic.white_in(0, 245, 639, 252), int(std::count(labels.white.begin(), labels.white.end(), 1)));
  EXPECT_EQ(pic.white_in(0, 245, 7, 252) + pic.white_in(48, 245, 565, 252) + pic.white_in(630, 245, 639, 252), 0);
}

}  // namespace
