// What the headless benchmarks share: one run of the qsurvey binary under the
// session-script device, measured as the operating system saw it.
#pragma once
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace bench {

struct Replay {
  int status = -1;       // exit status, or 128 + the signal that ended it
  double wall_ms = 0;    // real time from start to end
  double cpu_ms = 0;     // user and system time of the program
  double peak_mb = 0;    // peak resident memory
};

// Runs `qsurvey QUESTIONS DATA` with the session script SCRIPT, recording into
// `record_dir` when one is given.
inline Replay replay(const std::filesystem::path& script, const std::filesystem::path& questions,
                     const std::filesystem::path& data, const char* record_dir = nullptr) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setenv("QSURVEY_SCRIPT", script.c_str(), 1);
    if (record_dir) setenv("QSURVEY_RECORD", record_dir, 1);
    else unsetenv("QSURVEY_RECORD");
    execl(QSURVEY_BINARY, "qsurvey", questions.c_str(), data.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  Replay r;
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return r;
  r.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  r.cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
             (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  r.peak_mb = usage.ru_maxrss / 1024.0;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace bench
