// Breaks and signals: SIGINT (Ctrl-C, Ctrl-Break), SIGTERM and SIGHUP end the
// run as a keyboard break does, with 128 + the signal's number, without the exit
// handler, and with every answer given so far on disk, on both devices.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "tests/support/harness.h"

namespace {

using namespace std::chrono_literals;
using qtest::Running;
using qtest::Sandbox;

using qtest::Break;
using qtest::kBreaks;

// A key due years from now: until then the program polls for real.
const char* const kLongWait =
    "wait 2000000000\nwait 2000000000\nwait 2000000000\nwait 2000000000\nwait 2000000000\nkey x\n";

// The script device, one page answered, the next one waiting. `last` pictures are
// written when graphics mode is left, which only the exit handler does: there is
// none after a break.
TEST(Break, EndsTheRunWithItsStatusAndKeepsTheAnswers) {
  for (const Break& b : kBreaks) {
    SCOPED_TRACE(b.name);
    Sandbox box;
    box.write("q.txt", "How many?|9\nAnd now?|9\n");
    Running run(box, {"q.txt", "d.txt"},
                "last end.png\nwait 100\ntype 3\nkey Enter\nwait 100\nsnap waiting.png\n" + std::string(kLongWait));
    ASSERT_TRUE(qtest::eventually([&] { return qtest::load_png(box.path("waiting.png")).ok(); }));
    run.signal(b.signal_number);
    EXPECT_EQ(run.wait(10s), 128 + b.signal_number);
    EXPECT_EQ(box.read("d.txt"), "\r\n" + qtest::records({3}));
    EXPECT_FALSE(box.exists("end.png")) << "the exit handler ran";
    EXPECT_EQ(run.out(), "");
  }
}

// The same run ended normally does leave graphics mode through the exit handler:
// what the test above checks can tell the two ends apart.
TEST(Break, NormalEndStillRunsTheExitHandler) {
  Sandbox box;
  box.write("q.txt", "How many?|9\n");
  qtest::Outcome r = qtest::run_session(box, {"q.txt", "d.txt"}, "last end.png\nwait 100\ntype 3\nkey Enter\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(qtest::load_png(box.path("end.png")).ok());
}

// A screen that polls the keyboard without pause, the unrecognised-kind screen,
// takes a break as promptly as a waiting answer widget.
TEST(Break, EndsTheUnrecognisedKindScreen) {
  Sandbox box;
  box.write("q.txt", "How many?|9\nWhat?|X\n");
  Running run(box, {"q.txt", "d.txt"},
              "wait 100\ntype 8\nkey Enter\nwait 100\nsnap waiting.png\n" + std::string(kLongWait));
  ASSERT_TRUE(qtest::eventually([&] { return qtest::load_png(box.path("waiting.png")).ok(); }));
  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(10s), 128 + SIGTERM);
  EXPECT_EQ(box.read("d.txt"), "\r\n" + qtest::records({8}));
}

// Blocked where nothing polls (opening a question file that is a FIFO no one
// writes to), a break still ends the program within a few seconds.
TEST(Break, EndsAProgramBlockedOutsideThePolling) {
  Sandbox box;
  ASSERT_EQ(mkfifo(box.path("q.fifo").c_str(), 0600), 0);
  Running run(box, {"q.fifo", "d.txt"}, "wait 100\n");
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(run.running());
  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(10s), 128 + SIGTERM);
  EXPECT_FALSE(box.exists("d.txt"));
}

}  // namespace
