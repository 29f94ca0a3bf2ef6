// Replays a 1,000-page questionnaire headless and reports the program's CPU time
// and peak memory: every page drawn, answered and recorded, with the
// session-script device standing in for the respondent. Goal: under 100 ms of
// CPU on one core and under 10 MB resident.
//
// Usage: bench_pages [PAGES]   (default 1000)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

// A mix of the four kinds of page: display, agreement, satisfaction, numeric.
static void write_questionnaire(const fs::path& questions, const fs::path& script, int pages) {
  std::ofstream q(questions, std::ios::binary), s(script, std::ios::binary);
  s << "wait 10\n";
  for (int i = 0; i < pages; ++i) {
    switch (i % 4) {
      case 0:
        q << "Page " << i << ": please read this text.\nThen click NEXT.|D\n";
        s << "press left\nwait 60\nrelease left\nwait 10\n";
        break;
      case 1:
      case 2:
        q << "Statement " << i << " on the course.|" << (i % 4 == 1 ? 'A' : 'S') << "\n";
        s << "goto 300 243\npress left\nwait 60\nrelease left\nmove 0 40\nwait 60\n"
             "press left\nwait 60\nrelease left\nwait 10\n";
        break;
      default:
        q << "How many of the 9 sessions did you attend?\nType a number.|9\n";
        s << "type 4\nkey Enter\nwait 10\n";
        break;
    }
  }
}

int main(int argc, char** argv) {
  int pages = argc > 1 ? std::atoi(argv[1]) : 1000;
  fs::path dir = fs::temp_directory_path() / ("qsurvey-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  write_questionnaire(dir / "q.txt", dir / "s.txt", pages);

  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setenv("QSURVEY_SCRIPT", (dir / "s.txt").c_str(), 1);
    execl(QSURVEY_BINARY, "qsurvey", (dir / "q.txt").c_str(), (dir / "d.txt").c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  double cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  std::uintmax_t bytes = fs::file_size(dir / "d.txt");
  fs::remove_all(dir);

  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("pages: %d  exit status: %d  data file: %ju bytes\n", pages, code, bytes);
  std::printf("cpu: %.1f ms (%.0f pages/s)  wall: %.1f ms  peak resident: %.1f MB\n", cpu,
              pages / (cpu / 1e3), wall, usage.ru_maxrss / 1024.0);
  std::printf("goal: cpu under 100 ms, peak resident under 10 MB: %s\n",
              cpu < 100 && usage.ru_maxrss < 10 * 1024 ? "met" : "NOT met");
  return code == 0 ? 0 : 1;
}
