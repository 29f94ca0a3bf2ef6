// One run at a time on a data file: while a run holds it, another one that names
// the same file, by any path, ends at start-up with status 12 and writes nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "tests/support/harness.h"

namespace {

using qtest::Running;
using qtest::Sandbox;

const char* const kLongWait =
    "wait 2000000000\nwait 2000000000\nwait 2000000000\nwait 2000000000\nwait 2000000000\nkey x\n";

TEST(DataFileLock, SecondRunIsRefusedWhileTheFirstHoldsTheFile) {
  Sandbox box;
  box.write("q.txt", "How many?|9\nAnd now?|9\n");
  std::filesystem::create_directory(box.path("sub"));
  Running first(box, {"q.txt", "d.txt"}, "wait 100\ntype 2\nkey Enter\nwait 100\nsnap waiting.png\n" + std::string(kLongWait));
  ASSERT_TRUE(qtest::eventually([&] { return qtest::load_png(box.path("waiting.png")).ok(); }));
  std::string held = box.read("d.txt");
  ASSERT_EQ(held, "\r\n" + qtest::records({2}));
  ASSERT_EQ(link(box.path("d.txt").c_str(), box.path("linked.txt").c_str()), 0);

  for (const char* name : {"d.txt", "sub/../d.txt", "linked.txt"}) {
    SCOPED_TRACE(name);
    qtest::Outcome second = qtest::run_session(box, {"q.txt", name}, "wait 100\ntype 5\nkey Enter\n");
    EXPECT_EQ(second.status, 12) << second.err;
    EXPECT_EQ(second.out, std::string("Data file ") + name + " is in use by another run\n");
    EXPECT_EQ(box.read("d.txt"), held);
  }

  // The first run is not disturbed, and its end frees the file.
  EXPECT_TRUE(first.running());
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 128 + SIGTERM);
  qtest::Outcome third = qtest::run_session(box, {"q.txt", "d.txt"}, "wait 100\ntype 5\nkey Enter\nwait 100\ntype 6\nkey Enter\n");
  EXPECT_EQ(third.status, 0) << third.out << third.err;
  EXPECT_EQ(box.read("d.txt"), held + "\r\n" + qtest::records({5, 6}));
}

// A device keeps no records to interleave: trial runs on /dev/null side by side.
TEST(DataFileLock, TrialRunsOnADeviceDoNotShutEachOtherOut) {
  Sandbox box;
  box.write("q.txt", "How many?|9\nAnd now?|9\n");
  Running first(box, {"q.txt", "/dev/null"}, "wait 100\ntype 2\nkey Enter\nwait 100\nsnap waiting.png\n" + std::string(kLongWait));
  ASSERT_TRUE(qtest::eventually([&] { return qtest::load_png(box.path("waiting.png")).ok(); }));
  qtest::Outcome second = qtest::run_session(box, {"q.txt", "/dev/null"}, "wait 100\ntype 5\nkey Enter\nwait 100\ntype 6\nkey Enter\n");
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_TRUE(first.running());
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 128 + SIGTERM);
}

}  // namespace
