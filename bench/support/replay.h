// What the headless benchmarks share: one run of the qsurvey binary under the
// session-script device, or of a companion tool, measured as the operating
// system saw it.
#pragma once
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace bench {

struct Replay {
  int status = -1;       // exit status, or 128 + the signal that ended it
  double wall_ms = 0;    // real time from start to end
  double cpu_ms = 0;     // user and system time of the program
  double peak_mb = 0;    // peak resident memory
};

// A child started at `start`, waited for and measured.
inline Replay finish(pid_t pid, std::chrono::steady_clock::time_point start) {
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

// Runs `qsurvey QUESTIONS DATA` with the session script SCRIPT.
inline Replay replay(const std::filesystem::path& script, const std::filesystem::path& questions,
                     const std::filesystem::path& data) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setenv("QSURVEY_SCRIPT", script.c_str(), 1);
    execl(QSURVEY_BINARY, "qsurvey", questions.c_str(), data.c_str(), nullptr);
    _exit(127);
  }
  return finish(pid, start);
}

// Runs a command (argv[0] the program) with its output and errors thrown away.
inline Replay measure(const std::vector<const char*>& argv) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1), dup2(null, 2);
    std::vector<const char*> args = argv;
    args.push_back(nullptr);
    execv(args[0], const_cast<char* const*>(args.data()));
    _exit(127);
  }
  return finish(pid, start);
}

}  // namespace bench
