// Reads a 100 MB data file with qsurvey-data and reports its wall and CPU time
// and peak memory: runs of 40 records with the program's line wraps, CSV out to
// /dev/null. Goal: under one second.
//
// Usage: bench_data [MEGABYTES]   (default 100)
#include <fcntl.h>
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

// Runs as the program appends them: a line end, then records, a wrap of a line
// end and seven blanks before the tenth record and every eighth after it.
static void write_data(const fs::path& file, long megabytes) {
  std::ofstream out(file, std::ios::binary);
  std::string run;
  unsigned seed = 12345;
  long written = 0, target = megabytes * 1000000;
  char rec[16];
  while (written < target) {
    run = "\r\n";
    int line = 0;
    for (int i = 0; i < 40; ++i) {
      if (line > 60) run += "\r\n       ", line = 7;
      seed = seed * 1103515245u + 12345u;
      std::snprintf(rec, sizeof rec, "%06u ", (seed >> 8) % 100001u);
      run += rec;
      line += 7;
    }
    out << run;
    written += long(run.size());
  }
}

int main(int argc, char** argv) {
  long megabytes = argc > 1 ? std::atol(argv[1]) : 100;
  fs::path dir = fs::temp_directory_path() / ("qsurvey-bench-data-" + std::to_string(getpid()));
  fs::create_directories(dir);
  write_data(dir / "d.txt", megabytes);
  auto size = fs::file_size(dir / "d.txt");

  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl(QSURVEY_DATA_BINARY, "qsurvey-data", (dir / "d.txt").c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  fs::remove_all(dir);

  bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  bool met = ok && wall < 1.0 * double(size) / 100e6;
  std::printf("qsurvey-data on %.1f MB: %.3f s wall, %.3f s CPU, %ld MB peak resident; goal under 1 s per 100 MB: %s\n",
              double(size) / 1e6, wall, cpu, usage.ru_maxrss / 1024, !ok ? "FAILED (exit status)" : met ? "met" : "NOT met");
  return met ? 0 : 1;
}
