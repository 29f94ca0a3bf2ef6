// Exports a 1 GB data file with qsurvey-data, to CSV and to an SPSS .sav file,
// and reports each export's wall and CPU time and peak memory: runs of 40
// records with the program's line wraps, the output to /dev/null. Goal: under
// 3 s and under 32 MB each. The data file goes to /dev/shm when it has room
// (so the figure is the tool's, not the disk's), else to the temporary folder,
// and is removed afterwards.
//
// Usage: bench_data [MEGABYTES]   (default 1000)
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/support/replay.h"

namespace fs = std::filesystem;

constexpr double kSeconds = 3.0;  // goals, for 1 GB
constexpr long kMegabytes = 32;

// Runs as the program appends them: a line end, then records, a wrap of a line
// end and seven blanks before the tenth record and every eighth after it. A few
// megabytes of runs are made and written again until the file is big enough.
static void write_data(const fs::path& file, long megabytes) {
  std::string block;
  unsigned seed = 12345;
  char rec[16];
  while (block.size() < (4u << 20)) {
    block += "\r\n";
    int line = 0;
    for (int i = 0; i < 40; ++i) {
      if (line > 60) block += "\r\n       ", line = 7;
      seed = seed * 1103515245u + 12345u;
      std::snprintf(rec, sizeof rec, "%06u ", (seed >> 8) % 100001u);
      block += rec;
      line += 7;
    }
  }
  std::ofstream out(file, std::ios::binary);
  for (long written = 0; written < megabytes * 1000000; written += long(block.size())) out << block;
}

static fs::path scratch_folder(long megabytes) {
  struct statvfs shm;
  bool room = statvfs("/dev/shm", &shm) == 0 && double(shm.f_bavail) * double(shm.f_frsize) > 2.0 * megabytes * 1e6;
  fs::path base = room ? fs::path("/dev/shm") : fs::temp_directory_path();
  return base / ("qsurvey-bench-data-" + std::to_string(getpid()));
}

// Runs qsurvey-data on the file with the format; true when the goals are met.
static bool measure(const fs::path& data, const char* format, double size) {
  bench::Replay r = bench::measure({qtest::tool_binary("qsurvey-data"), data.string(), "--format", format, "--output", "/dev/null"});
  bool ok = r.status == 0;
  double goal = kSeconds * size / 1e9;
  bool met = ok && r.wall_ms / 1e3 < goal && r.peak_mb < kMegabytes;
  std::printf("qsurvey-data --format %s on %.1f MB: %.3f s wall, %.3f s CPU, %.1f MB peak resident; "
              "goal under %.2f s and %ld MB: %s\n",
              format, size / 1e6, r.wall_ms / 1e3, r.cpu_ms / 1e3, r.peak_mb, goal, kMegabytes,
              !ok ? "FAILED (exit status)" : met ? "met" : "NOT met");
  return met;
}

int main(int argc, char** argv) {
  long megabytes = argc > 1 ? std::atol(argv[1]) : 1000;
  fs::path dir = scratch_folder(megabytes);
  fs::create_directories(dir);
  write_data(dir / "d.txt", megabytes);
  double size = double(fs::file_size(dir / "d.txt"));
  bool csv = measure(dir / "d.txt", "csv", size);
  bool sav = measure(dir / "d.txt", "sav", size);
  fs::remove_all(dir);
  return csv && sav ? 0 : 1;
}
