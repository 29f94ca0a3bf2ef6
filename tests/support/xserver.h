// The tests' and benchmarks' one X server fixture: Xvfb on a display it picks
// itself, with xdotool as the respondent's hands and xwd as the camera. The
// program under test runs in it as on a desktop without a window manager. A
// test makes a private one, or takes the one a test program shares. Start
// with XServer.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace qtest {

class XServer {
 public:
  // Starts Xvfb with a 1400x1100 screen, so that the program's first window is
  // its screen doubled, 1280x960. ok() is false when the tools are missing.
  XServer();
  ~XServer();
  // One server for the whole test program, started on first use.
  static XServer& shared();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& why_not() const { return why_not_; }
  const std::string& display() const { return display_; }

  // xdotool with these arguments; its standard output.
  std::string xdotool(const std::vector<std::string>& args);
  // xdotool with these arguments, split at blanks; true when it succeeded.
  bool xdotool_ok(const std::string& words);
  // The program's window, once it is mapped; empty after `timeout_s`.
  std::string wait_window(int timeout_s = 10);
  // The window as it is on the screen now.
  Picture screenshot(const std::string& window);
  // What a window manager sends when the user closes the window.
  void close_window(const std::string& window);
  // The X server dies at once, as a station's display does when it crashes.
  void kill_server();
  // Whether another client could take the keyboard now.
  bool keyboard_free();

  // qsurvey q.txt d.txt in box's folder on this display, started as an
  // operator starts it (SDL picks its own video driver), with `env` added.
  Running start_qsurvey(const Sandbox& box, std::map<std::string, std::string> env = {}) const;
  // A click as a hand makes it, long enough for the program's polls to see,
  // then `settle` for the program to answer it.
  void click(std::chrono::milliseconds settle = std::chrono::milliseconds(0));

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string why_not_;
};

// Skips the test when no X server could be started.
#define QTEST_NEED_X_SERVER(x) \
  if (!(x).ok()) GTEST_SKIP() << "no X server: " << (x).why_not()

// An XWD file (xwd's output, 24 or 32 bits a pixel, TrueColor) as a picture.
Picture parse_xwd(const std::string& bytes);

// A screen picture at `scale`, each pixel a square, placed at (x, y) in a
// picture of width x height filled with black: what the window should show.
Picture on_host(const Picture& screen, int scale, int x, int y, int width, int height);

// Empty when equal, else where the first difference lies, with both as text.
std::string difference(const Picture& want, const Picture& got);

}  // namespace qtest
