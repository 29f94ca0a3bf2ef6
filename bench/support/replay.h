// What the headless benchmarks share: one run of the qsurvey binary under the
// session-script device, or of a companion tool, measured as the operating
// system saw it, started by the same runner as the tests (tests/support/harness.h).
#pragma once
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace bench {

struct Replay {
  int status = -1;       // exit status, or 128 + the signal that ended it
  double wall_ms = 0;    // real time from start to end
  double cpu_ms = 0;     // user and system time of the program
  double peak_mb = 0;    // peak resident memory
};

// Runs a command (args[0] the program) to its end and measures it.
inline Replay measure(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
  auto start = std::chrono::steady_clock::now();
  qtest::Running run(args[0], std::vector<std::string>(args.begin() + 1, args.end()), "/", env);
  Replay r;
  r.status = run.wait(std::chrono::minutes(30));
  r.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  r.cpu_ms = run.cpu_ms();
  r.peak_mb = run.peak_mb();
  return r;
}

// Runs `qsurvey QUESTIONS DATA` with the session script SCRIPT, recording into
// `record_dir` when one is given.
// `program` replaces the qsurvey of this tree, to measure another build beside it.
inline Replay replay(const std::filesystem::path& script, const std::filesystem::path& questions,
                     const std::filesystem::path& data, const char* record_dir = nullptr,
                     const std::string& program = qtest::qsurvey_binary()) {
  std::map<std::string, std::string> env{{"QSURVEY_SCRIPT", script.string()}};
  if (record_dir) env["QSURVEY_RECORD"] = record_dir;
  return measure({program, questions.string(), data.string()}, env);
}

}  // namespace bench
