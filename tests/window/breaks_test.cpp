// Breaks and kills on the window device: a signal ends the run with its status
// and gives the window back, and a killed run keeps every answer of the pages
// it left, as on the session-script device (tests/reliability).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "tests/support/harness.h"
#include "tests/support/xserver.h"

namespace {

using namespace std::chrono_literals;
using qtest::Running;
using qtest::Sandbox;
using qtest::numeric_pages;

using qtest::Break;
using qtest::kBreaks;


// The process sleeps in ppoll, where the window device waits for the host,
// and has slept there without a wake-up for 150 ms (longer than a pass).
std::function<bool()> asleep_in_ppoll(pid_t pid) {
  return [pid, switches = std::string(), since = std::chrono::steady_clock::now()]() mutable {
    std::ifstream call("/proc/" + std::to_string(pid) + "/syscall"), status("/proc/" + std::to_string(pid) + "/status");
    std::string number, line, now_switches;
    if (!(call >> number) || number != std::to_string(SYS_ppoll)) return switches.clear(), false;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) now_switches = line;
    auto now = std::chrono::steady_clock::now();
    if (now_switches != switches) return switches = now_switches, since = now, false;
    return now - since >= 150ms;
  };
}

// The window device: each break ends the run with its status and gives the
// window back; the run line stays on disk. On the numeric field the device
// sleeps to the clock's next tick; on the display page and the
// unrecognised-kind screen it sleeps until input comes, and the break is
// sent once it does.
TEST(Break, EndsTheRunOnTheWindowDevice) {
  qtest::XServer& x = qtest::XServer::shared();
  if (!x.ok()) GTEST_SKIP() << "no X display for the window device: " << x.why_not();
  struct Page {
    const char* text;
    bool waits_for_input;  // rather than for the clock's next tick
  } pages[] = {{"How many?|9\n", false}, {"Read this.|D\n", true}, {"What now?|X\n", true}};
  for (const Page& page : pages) {
    for (const Break& b : kBreaks) {
      SCOPED_TRACE(std::string(b.name) + " on " + page.text);
      Sandbox box;
      box.write("q.txt", page.text);
      Running run(box, {"q.txt", "d.txt"}, "", {{"DISPLAY", x.display()}});
      ASSERT_TRUE(qtest::eventually([&] { return box.read("d.txt") == "\r\n" || !run.running(); }));
      ASSERT_TRUE(run.running()) << "the window device did not start: " << run.out();
      ASSERT_TRUE(qtest::eventually([&] { return x.xdotool_ok("search --onlyvisible --name qsurvey"); }, 10s));
      if (page.waits_for_input) {
        ASSERT_TRUE(qtest::eventually(asleep_in_ppoll(run.pid()), 10s));
      }
      run.signal(b.signal_number);
      EXPECT_EQ(run.wait(10s), 128 + b.signal_number);
      EXPECT_EQ(box.read("d.txt"), "\r\n");
      EXPECT_FALSE(x.xdotool_ok("search --name qsurvey")) << "the window is still there";
    }
  }
}

// The window device: the run line and a typed answer are on disk while the next
// page waits, and stay there when the process is killed.
TEST(KilledRun, KeepsTheAnswersOnTheWindowDevice) {
  qtest::XServer& x = qtest::XServer::shared();
  if (!x.ok()) GTEST_SKIP() << "no X display for the window device: " << x.why_not();
  Sandbox box;
  box.write("q.txt", numeric_pages(3));
  Running run(box, {"q.txt", "d.txt"}, "", {{"DISPLAY", x.display()}});
  ASSERT_TRUE(qtest::eventually([&] { return box.read("d.txt") == "\r\n" || !run.running(); }));
  ASSERT_TRUE(run.running()) << "the window device did not start: " << run.out();
  // The keyboard goes to the window under the pointer: there is no window manager.
  ASSERT_TRUE(qtest::eventually([&] {
    return x.xdotool_ok("search --sync --onlyvisible --name qsurvey windowfocus --sync mousemove --window %1 320 240");
  }, 10s));
  ASSERT_TRUE(x.xdotool_ok("type 7"));
  ASSERT_TRUE(x.xdotool_ok("key Return"));
  ASSERT_TRUE(qtest::eventually([&] { return box.read("d.txt") == "\r\n000007 "; }, 10s))
      << testing::PrintToString(box.read("d.txt"));
  run.signal(SIGKILL);
  EXPECT_EQ(run.wait(), 128 + SIGKILL);
  EXPECT_EQ(box.read("d.txt"), "\r\n000007 ");
}

}  // namespace
