// A 100 MB question file, read page by page: the program's peak memory stays
// what it is for a small file, because the file is streamed, never held. The
// file is 100 MB of display pages, each as long as a page can be (24 rows of 78 characters
// and the response line), clicked through by a session script; a run on 1 MB of
// the same pages with the same script, which the session device holds whole, is
// the yardstick.
// Goal: the 100 MB run's peak resident memory within 1 MB of the 1 MB run's.
//
// Usage: bench_stream [MEGABYTES]   (default 100)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/support/replay.h"

namespace fs = std::filesystem;

struct Run {
  double wall_s = 0;
  double peak_mb = 0;
  long pages = 0;
};

static std::string Page() {
  std::string row(78, 'x');  // with its line end, one line piece of at most 79 characters
  std::string page;
  for (int r = 0; r < 24; ++r) page += row + "\r\n";
  return page + "Click NEXT.|D\r\n";
}

static long PagesIn(long megabytes) { return megabytes * 1000000 / long(Page().size()); }

static void WriteScript(const fs::path& dir, long pages) {
  std::ofstream s(dir / "s.txt", std::ios::binary);
  s << "wait 10\n";
  for (long i = 0; i < pages; ++i) s << "press left\nwait 60\nrelease left\nwait 10\n";
}

static Run run_pages(const fs::path& dir, long megabytes) {
  long pages = PagesIn(megabytes);
  {
    std::ofstream q(dir / "q.txt", std::ios::binary);
    std::string page = Page();
    for (long i = 0; i < pages; ++i) q << page;
  }
  bench::Replay replayed = bench::replay(dir / "s.txt", dir / "q.txt", dir / "d.txt");
  Run r;
  r.wall_s = replayed.wall_ms / 1e3;
  r.peak_mb = replayed.peak_mb;
  r.pages = pages;
  if (replayed.status != 0) {
    std::fprintf(stderr, "bench_stream: the program ended with status %d\n", replayed.status);
    std::exit(1);
  }
  return r;
}

int main(int argc, char** argv) {
  long megabytes = argc > 1 ? std::atol(argv[1]) : 100;
  fs::path dir = fs::temp_directory_path() / ("qsurvey-stream-" + std::to_string(getpid()));
  fs::create_directories(dir);
  WriteScript(dir, PagesIn(megabytes));
  Run small = run_pages(dir, 1);
  Run big = run_pages(dir, megabytes);
  fs::remove_all(dir);
  std::printf("1 MB question file: %ld pages, %.2f s, peak resident %.1f MB\n", small.pages, small.wall_s, small.peak_mb);
  std::printf("%ld MB question file: %ld pages, %.2f s, peak resident %.1f MB\n", megabytes, big.pages, big.wall_s,
              big.peak_mb);
  bool met = big.peak_mb - small.peak_mb < 1.0;
  std::printf("goal: peak resident within 1 MB of the 1 MB run's: %s\n", met ? "met" : "NOT met");
  return met ? 0 : 1;
}
