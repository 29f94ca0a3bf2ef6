// Replays a 1,000-page questionnaire headless and reports the program's CPU time
// and peak memory: every page drawn, answered and recorded, with the
// session-script device standing in for the respondent. Goal: under 100 ms of
// CPU on one core and under 5 MB resident (a headless run maps no window
// system). Also the start-up alone, an empty question file: under 2 ms of CPU,
// the median of 101 runs; and a script whose one `type` line holds 10 MB of keys,
// which must cost bytes, not objects: under 40 MB resident. Then the CPU a
// page costs, the whole run's CPU divided by its pages, the median of 21 runs,
// on 1,000 and on 2,001 pages: at most 10 us a page.
//
// Usage: bench_pages [PAGES] [--against QSURVEY]   (default 1000)
//   --against  also measures another build of qsurvey (an older one, say),
//              in the same rounds, and prints its figures beside.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/pages.h"
#include "bench/support/replay.h"

namespace fs = std::filesystem;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The CPU of one page, whole runs of PAGES pages divided by PAGES: the median
// of 21 runs of each program, the programs taking turns.
std::vector<double> us_per_page(const fs::path& dir, int pages, const std::vector<std::string>& programs) {
  fs::path q = dir / ("q" + std::to_string(pages) + ".txt"), s = dir / ("s" + std::to_string(pages) + ".txt");
  bench::write_pages(q, s, pages);
  std::vector<std::vector<double>> runs(programs.size());
  for (int round = 0; round < 21; ++round)
    for (size_t i = 0; i < programs.size(); ++i) {
      fs::remove(dir / "p.txt");
      bench::Replay r = bench::replay(s, q, dir / "p.txt", nullptr, programs[i]);
      if (r.status != 0) std::fprintf(stderr, "bench_pages: %s ended with status %d\n", programs[i].c_str(), r.status);
      runs[i].push_back(r.cpu_ms * 1000 / pages);
    }
  std::vector<double> out;
  for (auto& r : runs) out.push_back(median(r));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int pages = 1000;
  std::string against;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--against") == 0 && i + 1 < argc) against = argv[++i];
    else pages = std::atoi(argv[i]);
  }
  // In memory where there is a memory file system: the cost of syncing each
  // record to a disk is measured by bench_sync, not here.
  fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  fs::path dir = base / ("qsurvey-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  bench::write_pages(dir / "q.txt", dir / "s.txt", pages);

  bench::Replay r = bench::replay(dir / "s.txt", dir / "q.txt", dir / "d.txt");
  std::error_code ec;
  std::uintmax_t bytes = fs::file_size(dir / "d.txt", ec);

  std::vector<std::string> programs{qtest::qsurvey_binary()};
  if (!against.empty()) programs.push_back(against);

  // The start-up: 101 runs of each program, taking turns; the median and the best.
  std::ofstream(dir / "empty.txt", std::ios::binary);
  std::ofstream(dir / "none.session", std::ios::binary);
  std::vector<std::vector<double>> starts(programs.size());
  for (int i = 0; i < 101; ++i)
    for (size_t k = 0; k < programs.size(); ++k)
      starts[k].push_back(
          bench::replay(dir / "none.session", dir / "empty.txt", dir / "e.txt", nullptr, programs[k]).cpu_ms);
  double start_ms = median(starts[0]);

  {
    std::ofstream typed(dir / "typed.session", std::ios::binary);
    typed << "type " << std::string(10'000'000, 'x') << "\nwait 100\npress left\nwait 100\nrelease left\n";
    std::ofstream(dir / "hello.txt", std::ios::binary) << "Hello.|D\n";
  }
  bench::Replay typed = bench::replay(dir / "typed.session", dir / "hello.txt", dir / "t.txt");

  std::vector<double> per_page_1000 = us_per_page(dir, 1000, programs);
  std::vector<double> per_page_2001 = us_per_page(dir, 2001, programs);
  fs::remove_all(dir);

  std::printf("pages: %d  exit status: %d  data file: %ju bytes\n", pages, r.status, ec ? 0 : bytes);
  std::printf("cpu: %.1f ms (%.0f pages/s)  wall: %.1f ms  peak resident: %.1f MB\n", r.cpu_ms,
              pages / (r.cpu_ms / 1e3), r.wall_ms, r.peak_mb);
  std::printf("start-up (empty question file): median %.2f ms cpu, best %.2f ms (of 101 runs)\n", start_ms,
              *std::min_element(starts[0].begin(), starts[0].end()));
  if (!against.empty())
    std::printf("  against %s: median %.2f ms cpu, best %.2f ms\n", against.c_str(), median(starts[1]),
                *std::min_element(starts[1].begin(), starts[1].end()));
  std::printf("a type line of 10 MB: exit status %d, peak resident %.1f MB\n", typed.status, typed.peak_mb);
  bool per_page_met = per_page_1000[0] <= 10 && per_page_2001[0] <= 10;
  std::printf("cpu a page (median of 21 runs): %.1f us on 1,000 pages, %.1f us on 2,001 pages (goal at most 10 us: %s)\n",
              per_page_1000[0], per_page_2001[0], per_page_met ? "met" : "NOT met");
  if (!against.empty())
    std::printf("  against %s: %.1f us on 1,000 pages, %.1f us on 2,001 pages\n", against.c_str(), per_page_1000[1],
                per_page_2001[1]);
  bool met = r.cpu_ms < 100 && r.peak_mb < 5 && start_ms < 2 && typed.status == 0 && typed.peak_mb < 40 && per_page_met;
  std::printf("goal: cpu under 100 ms, peak resident under 5 MB, start-up under 2 ms, the type line under 40 MB, 10 us a page: %s\n",
              met ? "met" : "NOT met");
  return r.status == 0 ? 0 : 1;
}
