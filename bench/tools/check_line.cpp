// qsurvey-check on a question file of one line of 20 MB and of 200 MB, the
// shape that costs most: a line is cut into pieces of 79 characters, so every
// page is 25 full rows without a response line. Reports the wall and CPU time
// and the peak resident memory of each and the ratio of their times.
// Goals: the ratio under 15 (time in proportion to the file) and the larger
// file's peak within 1 MB of the smaller's (memory bounded by the pages kept).
//
// Usage: bench_check [MEGABYTES]   (the smaller file; default 20, the larger is ten times it)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/support/replay.h"

namespace fs = std::filesystem;

static void write_line(const fs::path& file, long megabytes) {
  std::ofstream out(file, std::ios::binary);
  std::string chunk(1000000, 'x');
  for (long i = 0; i < megabytes; ++i) out << chunk;
}

int main(int argc, char** argv) {
  long megabytes = argc > 1 ? std::atol(argv[1]) : 20;
  fs::path dir = fs::temp_directory_path() / ("qsurvey-bench-check-" + std::to_string(getpid()));
  fs::create_directories(dir);
  bench::Replay runs[2];
  long sizes[2] = {megabytes, megabytes * 10};
  for (int i = 0; i < 2; ++i) {
    fs::path file = dir / ("line-" + std::to_string(sizes[i]) + ".txt");
    write_line(file, sizes[i]);
    runs[i] = bench::measure({qtest::tool_binary("qsurvey-check"), file.string()});
    fs::remove(file);
    std::printf("qsurvey-check on one line of %ld MB: %.2f s wall, %.2f s CPU, %.1f MB peak resident, status %d\n",
                sizes[i], runs[i].wall_ms / 1e3, runs[i].cpu_ms / 1e3, runs[i].peak_mb, runs[i].status);
  }
  fs::remove_all(dir);

  bool ok = runs[0].status == 1 && runs[1].status == 1;  // 1: the pages have no response line, as found
  double ratio = runs[1].wall_ms / runs[0].wall_ms;
  double growth = runs[1].peak_mb - runs[0].peak_mb;
  bool met = ok && ratio < 15 && growth < 1;
  std::printf("time ratio %.1f (goal under 15), peak memory grew by %.1f MB (goal under 1): %s\n", ratio, growth,
              !ok ? "FAILED (exit status)" : met ? "met" : "NOT met");
  return met ? 0 : 1;
}
