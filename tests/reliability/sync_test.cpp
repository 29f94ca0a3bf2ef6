// Every answer whose page has been left is on disk: the real binary, killed with
// SIGKILL while it waits on the next page or at any moment of a run, on the
// session-script device (the window device's are in tests/window).
#include <gtest/gtest.h>
#include <signal.h>

#include <random>
#include <set>

#include "tests/support/harness.h"

namespace {

using namespace std::chrono_literals;
using qtest::Running;
using qtest::Sandbox;
using qtest::numeric_pages;


// Answers pages one after another, 100 ms apart.
std::string answering(const std::vector<long>& answers) {
  std::string s = "wait 100\n";
  for (long a : answers) s += "type " + std::to_string(a) + "\nkey Enter\nwait 100\n";
  return s;
}

// Then the program is seen waiting on the next page (the picture is taken while it
// polls there), and it keeps waiting for a key due years from now.
const char* const kThenWait =
    "snap waiting.png\n"
    "wait 2000000000\nwait 2000000000\nwait 2000000000\nwait 2000000000\nwait 2000000000\n"
    "key x\n";

bool picture_taken(const Sandbox& box) { return qtest::load_png(box.path("waiting.png")).ok(); }

std::vector<long> answers(int count) {
  std::vector<long> v;
  for (int i = 0; i < count; ++i) v.push_back(1 + i % 9);
  return v;
}

const std::string kRunLine = "\r\n";
const std::string kWrap = "\r\n       ";

// Killed while the next page waits: the records of all pages left are there, and
// the wrap before the page on the screen when one was due. The kill frees the
// data file at once for the next run.
TEST(KilledRun, KeepsEveryAnswerOfThePagesLeft) {
  using qtest::records;
  const std::string nine = records({1, 2, 3, 4, 5, 6, 7, 8, 9}), eight = records({1, 2, 3, 4, 5, 6, 7, 8});
  struct Case {
    int left;
    std::string kept;  // with the wrap before the page on the screen, where one was due
  } cases[] = {
      {1, kRunLine + records({1})},
      {8, kRunLine + eight},
      {9, kRunLine + nine + kWrap},
      {10, kRunLine + nine + kWrap + records({1})},
      {17, kRunLine + nine + kWrap + eight + kWrap},
      {18, kRunLine + nine + kWrap + eight + kWrap + records({9})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.left) + " pages left");
    Sandbox box;
    box.write("q.txt", numeric_pages(c.left + 1));
    Running run(box, {"q.txt", "d.txt"}, answering(answers(c.left)) + kThenWait);
    ASSERT_TRUE(qtest::eventually([&] { return picture_taken(box); })) << box.read("d.txt");
    run.signal(SIGKILL);
    EXPECT_EQ(run.wait(), 128 + SIGKILL);
    EXPECT_EQ(box.read("d.txt"), c.kept);

    box.write("q2.txt", numeric_pages(1));
    qtest::Outcome next = qtest::run_session(box, {"q2.txt", "d.txt"}, answering({4}));
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_EQ(box.read("d.txt"), c.kept + kRunLine + records({4}));
  }
}

// Killed at any moment: the file is always one of the states that the run's
// writes pass through, never a piece of a record or of a line end.
TEST(KilledRun, LeavesTheFileBetweenTwoWritesAtAnyMoment) {
  const int kPages = 30;
  std::vector<long> given = answers(kPages);
  // The run's writes in order: its line end, 9 records, a wrap, 8, a wrap, 8, a
  // wrap (before the 26th page), the last 5. The file may hold any first few.
  std::vector<std::string> writes{kRunLine};
  for (int n = 0; n < kPages; ++n) {
    if (n == 9 || n == 17 || n == 25) writes.push_back(kWrap);
    writes.push_back(qtest::records({given[size_t(n)]}));
  }
  std::set<std::string> states{""};
  std::string file;
  for (const std::string& w : writes) states.insert(file += w);
  std::mt19937 random(20240601);
  std::set<size_t> seen;
  for (int trial = 0; trial < 25; ++trial) {
    Sandbox box;
    box.write("q.txt", numeric_pages(kPages) + "Last: how many?|9\n");
    Running run(box, {"q.txt", "d.txt"}, answering(given) + kThenWait);
    auto start = std::chrono::steady_clock::now();
    auto at = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(random));
    while (std::chrono::steady_clock::now() - start < at && run.running()) {
    }
    run.signal(SIGKILL);
    int status = run.wait();
    EXPECT_TRUE(status == 128 + SIGKILL) << status;
    std::string data = box.read("d.txt");
    EXPECT_TRUE(states.count(data)) << "killed after " << at.count() << " us: " << testing::PrintToString(data);
    seen.insert(data.size());
  }
  RecordProperty("distinct_states_seen", int(seen.size()));
}

}  // namespace
