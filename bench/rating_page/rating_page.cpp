// What one rating page costs the program in CPU time: drawn, pressed on the
// line, flicked down to NEXT and clicked, under the session-script device,
// whose waits are virtual. A run of PAGES satisfaction pages is timed against a
// run of one page, so start-up and shutdown drop out; the best of five rounds
// is kept. Goal: under 1 ms of CPU a page, nothing measurable beside the 50 ms
// polling interval the respondent waits through.
//
// Usage: bench_rating_page [PAGES]   (default 400)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/support/replay.h"

namespace fs = std::filesystem;

// Each page as a respondent answers it: a press held 150 ms on the line, a
// flick of 40 mickeys, a click held 150 ms on NEXT; 700 ms a page.
static void write_run(const fs::path& dir, int pages) {
  std::ofstream q(dir / "q.txt", std::ios::binary), s(dir / "s.txt", std::ios::binary);
  for (int i = 0; i < pages; ++i) {
    q << "How satisfied are you with session " << i + 1 << "?|S\n";
    s << "goto " << 6 + (i * 37) % 627 << " 0\nwait 100\npress left\nwait 150\nrelease left\nwait 100\n"
      << "move 0 40\nwait 100\npress left\nwait 150\nrelease left\nwait 100\n";
  }
}

// CPU time of one run in ms, or a negative value when the run failed.
static double run_once(const fs::path& dir, int pages) {
  fs::remove(dir / "d.txt");
  write_run(dir, pages);
  bench::Replay r = bench::replay(dir / "s.txt", dir / "q.txt", dir / "d.txt");
  if (r.status != 0) return -1;
  // Every page must have left its record: 7 bytes each, a wrap of 9 bytes per
  // full line after the first, and the run line's 2.
  int wraps = pages > 9 ? (pages - 9 + 7) / 8 : 0;
  if (fs::file_size(dir / "d.txt") != std::uintmax_t(2 + 7 * pages + 9 * wraps)) return -1;
  return r.cpu_ms;
}

int main(int argc, char** argv) {
  int pages = argc > 1 ? std::atoi(argv[1]) : 400;
  if (pages < 2) pages = 2;
  fs::path dir = fs::temp_directory_path() / ("qsurvey-bench-rating-" + std::to_string(getpid()));
  fs::create_directories(dir);
  double best = 1e9, one_best = 1e9, many_best = 1e9;
  for (int round = 0; round < 5; ++round) {
    double one = run_once(dir, 1), many = run_once(dir, pages);
    if (one < 0 || many < 0) {
      std::printf("a run failed: qsurvey did not answer every page\n");
      fs::remove_all(dir);
      return 1;
    }
    one_best = std::min(one_best, one), many_best = std::min(many_best, many);
    best = std::min(best, (many - one) / (pages - 1));
  }
  fs::remove_all(dir);
  double per_page_us = std::max(best, 0.0) * 1e3;
  std::printf("rating pages: %d  cpu: %.1f ms for all, %.1f ms for one (best of 5)\n", pages, many_best, one_best);
  std::printf("cpu per rating page: %.1f us, beside 700 ms of the respondent's (virtual) time\n", per_page_us);
  std::printf("goal: under 1000 us of cpu a page: %s\n", per_page_us < 1000 ? "met" : "NOT met");
  return per_page_us < 1000 ? 0 : 1;
}
