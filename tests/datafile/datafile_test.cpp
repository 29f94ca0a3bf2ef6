// The page loop and the data file, driven through the binary: the run line, the
// records, the line wrap before the tenth and every eighth record after it, the
// keys taken between pages, and the ends of a run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace {

using qtest::Outcome;
using qtest::records;
using qtest::Sandbox;

// What a respondent does on each kind of page, with pauses long enough that the
// page is up before anything reaches it.
const std::string kClickNext = "wait 100\npress left\nwait 100\nrelease left\nwait 100\n";

std::string type_number(long v) { return "wait 50\ntype " + std::to_string(v) + "\nkey Enter\n"; }

// A rating page whose only text row is at y = 8: the line is at y = 243 on VGA.
std::string rate_at(int x) {
  return "wait 100\ngoto " + std::to_string(x) +
         " 243\npress left\nwait 100\nrelease left\nwait 100\nmove 0 30\nwait 100\n" + kClickNext;
}

const std::string kWrap = "\r\n       ";

std::vector<long> from_to(long first, long last) {
  std::vector<long> v;
  for (long i = first; i <= last; ++i) v.push_back(i);
  return v;
}

// n numeric pages answered 1, 2, ..., n.
struct Numbered {
  std::string questions, script;
};
Numbered numbered(int n) {
  Numbered r;
  for (int i = 1; i <= n; ++i) {
    r.questions += "Question " + std::to_string(i) + ": how many?|99\n";
    r.script += type_number(i);
  }
  return r;
}

TEST(DataFile, QuestionFilesWithNoPageWriteOnlyTheRunLine) {
  for (const char* q : {"", "\r\r\r", "\x1a", "\x1aHello.|D\n"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(q)));
    Sandbox box;
    box.write("q.txt", q);
    Outcome r = qtest::run_session(box, {"q.txt", "d.txt"}, kClickNext);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(box.read("d.txt"), "\r\n");
  }
}

TEST(DataFile, WrapBeforeTheTenthAndEveryEighthRecordAfter) {
  struct Case {
    int pages;
    std::string bytes;
  };
  const Case cases[] = {
      {1, "\r\n" + records({1})},
      {8, "\r\n" + records(from_to(1, 8))},
      {9, "\r\n" + records(from_to(1, 9))},
      {10, "\r\n" + records(from_to(1, 9)) + kWrap + records({10})},
      {17, "\r\n" + records(from_to(1, 9)) + kWrap + records(from_to(10, 17))},
      {18, "\r\n" + records(from_to(1, 9)) + kWrap + records(from_to(10, 17)) + kWrap + records({18})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pages);
    Sandbox box;
    Numbered n = numbered(c.pages);
    box.write("q.txt", n.questions);
    Outcome r = qtest::run_session(box, {"q.txt", "d.txt"}, n.script);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(box.read("d.txt"), c.bytes);
  }
}

// The wrap is written when the next page comes, whatever its kind: a display
// page after a full line leaves a continuation line of blanks alone, and the
// wrap is not written twice when a record follows it.
TEST(DataFile, WrapComesWithTheNextPageOfAnyKind) {
  const std::string nine = "\r\n" + records(from_to(1, 9));
  struct Case {
    const char* name;
    std::string tail_questions, tail_script;
    int status;
    std::string bytes;
  };
  const Case cases[] = {
      {"display page", "Thank you.|D\n", kClickNext, 0, nine + kWrap},
      {"display then number", "Thank you.|D\nOne more?|99\n", kClickNext + type_number(42), 0,
       nine + kWrap + records({42})},
      {"unrecognised", "What now?|X\n", "wait 100\nkey Space\n", 200, nine + kWrap},
      {"no response line", "\n", "wait 100\nkey Space\n", 200, nine + kWrap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    Numbered n = numbered(9);
    box.write("q.txt", n.questions + c.tail_questions);
    Outcome r = qtest::run_session(box, {"q.txt", "d.txt"}, n.script + c.tail_script);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(box.read("d.txt"), c.bytes);
  }
}

TEST(DataFile, DisplayPageAfterEightRecordsWritesNoWrap) {
  Sandbox box;
  Numbered n = numbered(8);
  box.write("q.txt", n.questions + "Nearly done.|D\nLast one?|99\n");
  Outcome r = qtest::run_session(box, {"q.txt", "d.txt"}, n.script + kClickNext + type_number(9));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box.read("d.txt"), "\r\n" + records(from_to(1, 9)));
}

// Two runs into one new file: display pages record nothing, rating and numeric
// pages one record each, the second run's line end closes the first run's last
// line, and Esc waiting between pages ends the second run.
TEST(DataFile, TwoRunsAppendedToOneFile) {
  Sandbox box;
  box.write("first.txt",
            "Welcome.|D\n"
            "How many?|32767\nRate it.|A\nHow many?|9\nRate it.|S\nHow many?|32767\nHow many?|9\n"
            "Rate it.|A\nHow many?|99\nHow many?|32767\nHow many?|32767\nHow many?|9\n"
            "Thank you.|D\n");
  std::string script = kClickNext + type_number(45) + rate_at(632) + type_number(3) + rate_at(6) +
                       type_number(7250) + type_number(1) + rate_at(319) + type_number(12) +
                       type_number(9999) + type_number(13800) + type_number(4) + kClickNext;
  Outcome r = qtest::run_session(box, {"first.txt", "d.txt"}, script);
  ASSERT_EQ(r.status, 0) << r.err;

  box.write("second.txt", "Welcome back.|D\nRate it.|A\nRate it.|s\nHow many?|9\n");
  script = kClickNext + rate_at(6) + "wait 100\ngoto 632 243\npress left\nwait 100\nrelease left\n"
           "wait 100\nkey Esc\nmove 0 30\nwait 100\n" + kClickNext + "wait 100\ntype 5\nkey Enter\n";
  r = qtest::run_session(box, {"second.txt", "d.txt"}, script);
  ASSERT_EQ(r.status, 0) << r.err;

  std::string expected = "\r\n" + records({45, 100000, 3, 0, 7250, 1, 50000, 12, 9999}) + kWrap +
                         records({13800, 4}) + "\r\n" + records({0, 100000});
  EXPECT_EQ(expected.size(), 104u);
  EXPECT_EQ(box.read("d.txt"), expected);
}

TEST(DataFile, ExistingBytesAreKeptAndNeverRead) {
  Sandbox box;
  const std::string old = "no records here\r\n\x1a\xff";
  box.write("d.txt", old);
  box.write("q.txt", "How many?|9\n");
  Outcome r = qtest::run_session(box, {"q.txt", "d.txt"}, type_number(8));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box.read("d.txt"), old + "\r\n" + records({8}));
}

// Between pages the loop takes at most one waiting key, and only Esc ends the run.
TEST(PageLoop, EscTypedAheadEndsTheRunBeforeTheFirstPage) {
  Sandbox box;
  box.write("q.txt", "How many?|9\nHello.|D\n");
  Outcome r = qtest::run_session(box, {"q.txt", "d.txt"}, "key Esc\nwait 50\ntype 5\nkey Enter\n" + kClickNext);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box.read("d.txt"), "\r\n");
}

TEST(PageLoop, OneKeyTakenBeforeEachPage) {
  struct Case {
    const char* name;
    std::string typed_ahead;
    long recorded;
  };
  const Case cases[] = {
      {"two digits: the first is dropped", "type 34\n", 4},
      {"three digits", "type 345\n", 45},
      {"Alt+N is 0 and scan code 49: the 0 is taken, the 49 types a 1", "key Alt+N\ntype 2\n", 12},
      {"a key other than Esc, then Esc: the field ignores the Esc", "key X\nkey Esc\ntype 7\n", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.write("q.txt", "How many?|99\n");
    Outcome r = qtest::run_session(box, {"q.txt", "d.txt"}, c.typed_ahead + "wait 50\nkey Enter\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(box.read("d.txt"), "\r\n" + records({c.recorded}));
  }
}

// X and Esc typed while a rating page is up: the X goes before the next page,
// which is shown and answered; the Esc ends the run before the page after it.
TEST(PageLoop, KeysTypedOnARatingPageWaitForTheNextPages) {
  Sandbox box;
  box.write("q.txt", "Rate it.|A\nThanks.|D\nHow many?|9\n");
  std::string script = "wait 100\ngoto 632 243\npress left\nwait 100\nrelease left\nkey X\nkey Esc\n"
                       "wait 100\nmove 0 30\nwait 100\n" + kClickNext + kClickNext + type_number(5);
  Outcome r = qtest::run_session(box, {"q.txt", "d.txt"}, script + "last final.png\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box.read("d.txt"), "\r\n" + records({100000}));
  // The display page was shown (the final screen holds its NEXT button), not the numeric page.
  qtest::Picture pic = qtest::load_png(box.path("final.png"));
  ASSERT_TRUE(pic.ok());
  EXPECT_GT(pic.white_in(301, 465, 337, 477), 0);
  EXPECT_EQ(pic.white_in(0, 240, 639, 460), 0) << "no entry field";
}

TEST(PageLoop, EscDuringTheLastPageIsNeverRead) {
  Sandbox box;
  box.write("q.txt", "How many?|9\nGoodbye.|D");
  Outcome r = qtest::run_session(box, {"q.txt", "d.txt"}, type_number(3) + "wait 50\nkey Esc\n" + kClickNext);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box.read("d.txt"), "\r\n" + records({3}));
}

// The unrecognised-kind screen waits for one key, and a key already waiting
// ends it at once; without a key the program is still waiting when the
// session runs out.
TEST(PageLoop, UnrecognisedKindScreenWaitsForAKey) {
  {
    Sandbox box;
    box.write("q.txt", "How many?|9\nOops.|?\n");
    Outcome r = qtest::run_session(box, {"q.txt", "d.txt"}, type_number(2) + "wait 1000\n");
    EXPECT_EQ(r.status, 3) << "still waiting: " << r.err;
  }
  {
    Sandbox box;
    box.write("q.txt", "Oops.|?\n");
    Outcome r = qtest::run_session(box, {"q.txt", "d.txt"}, "type ab\n");
    EXPECT_EQ(r.status, 200) << r.err;
    EXPECT_EQ(box.read("d.txt"), "\r\n");
  }
}

// A numeric page whose bound as written lies outside 1..32767 can take no
// answer: the run ends on a message screen with status 200, keeping the
// records before it.
TEST(PageLoop, UnusableBoundEndsTheRunKeepingEarlierRecords) {
  for (const char* bound : {"0", "00", "32768", "40000", "65543", "99999999"}) {
    SCOPED_TRACE(bound);
    Sandbox box;
    box.write("q.txt", std::string("How many?|9\nAnd this?|") + bound + "\nNever.|9\n");
    Outcome r = qtest::run_session(box, {"q.txt", "d.txt"}, type_number(6) + "wait 100\nkey Space\n" + type_number(1));
    EXPECT_EQ(r.status, 200) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(box.read("d.txt"), "\r\n" + records({6}));
  }
}

}  // namespace
