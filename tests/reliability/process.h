// A qsurvey process that the test keeps running while it looks at the data file,
// signals it or kills it: started in a sandbox with a session script (or none, for
// the window device), its output collected into files, waited for with a limit.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace qtest {

class Running {
 public:
  // Starts qsurvey in box's folder; `script` is written to session.txt unless empty,
  // in which case the window device is used, with `env` added.
  Running(const Sandbox& box, const std::vector<std::string>& args, const std::string& script,
          const std::map<std::string, std::string>& env = {});
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  bool started() const { return pid_ > 0; }
  void signal(int signal_number) const;
  // Waits for the end; the exit status, 128 + signal when killed, or -1 when it
  // was still running after `limit` (it is then killed).
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(30));
  bool running();
  std::string out() const;  // standard output so far

 private:
  const Sandbox& box_;
  pid_t pid_ = -1;
  int status_ = -2;
  std::string tag_;
};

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

// Polls `ready` every 5 ms until it holds or `limit` has passed.
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace qtest
