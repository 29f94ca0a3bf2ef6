// Replays a 1,000-page questionnaire headless and reports the program's CPU time
// and peak memory: every page drawn, answered and recorded, with the
// session-script device standing in for the respondent. Goal: under 100 ms of
// CPU on one core and under 10 MB resident.
//
// Usage: bench_pages [PAGES]   (default 1000)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/support/pages.h"
#include "bench/support/replay.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  int pages = argc > 1 ? std::atoi(argv[1]) : 1000;
  // In memory where there is a memory file system: the cost of syncing each
  // record to a disk is measured by bench_sync, not here.
  fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  fs::path dir = base / ("qsurvey-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  bench::write_pages(dir / "q.txt", dir / "s.txt", pages);

  bench::Replay r = bench::replay(dir / "s.txt", dir / "q.txt", dir / "d.txt");
  std::error_code ec;
  std::uintmax_t bytes = fs::file_size(dir / "d.txt", ec);
  fs::remove_all(dir);

  std::printf("pages: %d  exit status: %d  data file: %ju bytes\n", pages, r.status, ec ? 0 : bytes);
  std::printf("cpu: %.1f ms (%.0f pages/s)  wall: %.1f ms  peak resident: %.1f MB\n", r.cpu_ms,
              pages / (r.cpu_ms / 1e3), r.wall_ms, r.peak_mb);
  std::printf("goal: cpu under 100 ms, peak resident under 10 MB: %s\n",
              r.cpu_ms < 100 && r.peak_mb < 10 ? "met" : "NOT met");
  return r.status == 0 ? 0 : 1;
}
