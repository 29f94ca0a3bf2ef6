// The reliability tests' X server: one Xvfb shared by the tests of a program,
// for runs of the window device that are signalled or killed. The runner is
// the harness's (qtest::Running).
#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace qtest {

// A virtual X display for the window device, started once and shared by the
// tests of a program; `display` is empty when no Xvfb could be started.
struct XServer {
  static const XServer& shared();
  std::string display;  // ":N"
  std::string why;      // why there is none
  pid_t pid = -1;
};

// Runs xdotool on the display; true when it succeeded.
bool xdotool(const XServer& x, const std::string& args);

}  // namespace qtest
