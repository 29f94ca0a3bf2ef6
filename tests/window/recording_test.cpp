// A run in a real window, recorded (QSURVEY_RECORD) and replayed headless: the
// recording was taken at the seam where the window hands its input to the
// emulated mouse and keyboard, so the replay takes the same answers at the
// same calls of the program and writes the same bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/recording/recording.h"
#include "tests/support/xserver.h"

namespace {

using namespace std::chrono_literals;

const char kPages[] = "Hello there.|D\nHow satisfied are you with the course?|S\nHow many?|99\nBye.|D\n";

// qsurvey in the window of `x`, recording into the sandbox's rec/ folder.
qtest::Running start(const qtest::XServer& x, const qtest::Sandbox& box) {
  std::filesystem::create_directories(box.path("rec"));
  return x.start_qsurvey(box, {{"QSURVEY_RECORD", "rec"}});
}

// The recording replayed headless in a fresh sandbox: its status and data file.
std::pair<int, std::string> replayed(const std::string& recording) {
  qtest::Sandbox again;
  again.write("q.txt", kPages);
  qtest::Outcome r = rtest::record(again, recording);
  return {r.status, again.read("d.txt")};
}

// The window is up and the first page has been clicked through.
#define PAST_THE_FIRST_PAGE(x)                                     \
  ASSERT_FALSE((x).wait_window().empty()) << "no window appeared"; \
  std::this_thread::sleep_for(300ms);                              \
  (x).click(300ms)

TEST(WindowRecording, ReplayedHeadlessGivesTheSameBytes) {
  qtest::XServer x;
  QTEST_NEED_X_SERVER(x);
  qtest::Sandbox box;
  box.write("q.txt", kPages);
  auto run = start(x, box);
  PAST_THE_FIRST_PAGE(x);
  // Along the rating line in small steps, a press, a second thought, a flick
  // down to NEXT, back up, down again and the click.
  for (int i = 0; i < 10; ++i) {
    x.xdotool({"mousemove_relative", "--", "-7", "0"});
    std::this_thread::sleep_for(20ms);
  }
  x.click(300ms);
  x.xdotool({"mousemove_relative", "--", "40", "0"});
  std::this_thread::sleep_for(100ms);
  x.click(300ms);
  x.xdotool({"mousemove_relative", "--", "0", "60"});
  std::this_thread::sleep_for(300ms);
  x.xdotool({"mousemove_relative", "--", "0", "-60"});
  std::this_thread::sleep_for(300ms);
  x.xdotool({"mousemove_relative", "--", "0", "60"});
  std::this_thread::sleep_for(300ms);
  x.click(300ms);
  x.xdotool({"key", "--delay", "80", "4", "BackSpace", "4", "2", "Return"});
  std::this_thread::sleep_for(300ms);
  x.click(300ms);
  qtest::Outcome r = run.finish();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_EQ(box.read("d.txt").size(), 16u) << box.read("d.txt");
  EXPECT_EQ(box.read("d.txt").substr(9), "000042 ");

  std::string recording = rtest::only_recording(box);
  EXPECT_EQ(rtest::header(recording, "device"), "window");
  auto [status, data] = replayed(recording);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(data, box.read("d.txt")) << recording;
}

// Ctrl-C typed in the window: the recording ends with a break, and its replay
// ends the same way after the same answers.
TEST(WindowRecording, CtrlCInTheWindowReplaysToABreak) {
  qtest::XServer x;
  QTEST_NEED_X_SERVER(x);
  qtest::Sandbox box;
  box.write("q.txt", kPages);
  auto run = start(x, box);
  PAST_THE_FIRST_PAGE(x);
  x.click(300ms);
  x.xdotool({"mousemove_relative", "--", "0", "60"});
  std::this_thread::sleep_for(300ms);
  x.click(300ms);
  x.xdotool({"key", "ctrl+c"});
  qtest::Outcome r = run.finish();
  ASSERT_EQ(r.status, 130) << r.out << r.err;
  std::string recording = rtest::only_recording(box);
  EXPECT_EQ(recording.substr(recording.size() - 7), "\nbreak\n") << recording;
  auto [status, data] = replayed(recording);
  EXPECT_EQ(status, 130);
  EXPECT_EQ(data, box.read("d.txt"));
  EXPECT_EQ(data.size(), 9u) << data;  // the rating page answered, the numeric page not
}

}  // namespace
