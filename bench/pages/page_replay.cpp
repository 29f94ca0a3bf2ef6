// Replays a 1,000-page questionnaire headless and reports the program's CPU time
// and peak memory: every page drawn, answered and recorded, with the
// session-script device standing in for the respondent. Goal: under 100 ms of
// CPU on one core and under 5 MB resident (a headless run maps no window
// system). Also the start-up alone, an empty question file: under 2 ms of CPU,
// the best of 20 runs; and a script whose one `type` line holds 10 MB of keys,
// which must cost bytes, not objects: under 40 MB resident.
//
// Usage: bench_pages [PAGES]   (default 1000)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

  std::ofstream(dir / "empty.txt", std::ios::binary);
  std::ofstream(dir / "none.session", std::ios::binary);
  double start_ms = 1e9;
  for (int i = 0; i < 20; ++i)
    start_ms = std::min(start_ms, bench::replay(dir / "none.session", dir / "empty.txt", dir / "e.txt").cpu_ms);

  {
    std::ofstream typed(dir / "typed.session", std::ios::binary);
    typed << "type " << std::string(10'000'000, 'x') << "\nwait 100\npress left\nwait 100\nrelease left\n";
    std::ofstream(dir / "hello.txt", std::ios::binary) << "Hello.|D\n";
  }
  bench::Replay typed = bench::replay(dir / "typed.session", dir / "hello.txt", dir / "t.txt");
  fs::remove_all(dir);

  std::printf("pages: %d  exit status: %d  data file: %ju bytes\n", pages, r.status, ec ? 0 : bytes);
  std::printf("cpu: %.1f ms (%.0f pages/s)  wall: %.1f ms  peak resident: %.1f MB\n", r.cpu_ms,
              pages / (r.cpu_ms / 1e3), r.wall_ms, r.peak_mb);
  std::printf("start-up (empty question file): %.2f ms cpu\n", start_ms);
  std::printf("a type line of 10 MB: exit status %d, peak resident %.1f MB\n", typed.status, typed.peak_mb);
  bool met = r.cpu_ms < 100 && r.peak_mb < 5 && start_ms < 2 && typed.status == 0 && typed.peak_mb < 40;
  std::printf("goal: cpu under 100 ms, peak resident under 5 MB, start-up under 2 ms, the type line under 40 MB: %s\n",
              met ? "met" : "NOT met");
  return r.status == 0 ? 0 : 1;
}
