// Exports a study of 100,000 online runs, one data file each, with
// qsurvey-data in one command (the folder given, not a glob that passes the
// command line's limit), to CSV, to an SPSS .sav and to a Stata .dta file, and
// reports each export's wall and CPU time and peak memory. Each run is a data
// file of 20 records named as qsurvey-serve names runs, every other one with
// its NAME.end and NAME.fields beside it. Goal: under 20 s and under 64 MB
// each. The files go to /dev/shm when it has room, else to the temporary
// folder, and are removed afterwards.
//
// Usage: bench_data_files [FILES]   (default 100000)
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/support/replay.h"

namespace fs = std::filesystem;

constexpr double kSeconds = 20.0;  // goals, for 100,000 files
constexpr long kMegabytes = 64;

static fs::path scratch_folder() {
  struct statvfs shm;
  bool room = statvfs("/dev/shm", &shm) == 0 && double(shm.f_bavail) * double(shm.f_frsize) > 2e9;
  fs::path base = room ? fs::path("/dev/shm") : fs::temp_directory_path();
  return base / ("qsurvey-bench-files-" + std::to_string(getpid()));
}

static void write_runs(const fs::path& dir, long files) {
  std::string run = "\r\n";
  for (int i = 0; i < 20; ++i) {
    if (i == 9 || i == 17) run += "\r\n       ";
    char rec[16];
    std::snprintf(rec, sizeof rec, "%06d ", (i * 7919) % 100001);
    run += rec;
  }
  for (long n = 0; n < files; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, "20261224T%06ld.000Z-%016lx", n % 1000000, 0x1000000000000000ul + unsigned(n));
    std::string base = (dir / name).string();
    std::ofstream(base + ".txt", std::ios::binary) << run;
    if (n % 2) continue;
    std::ofstream(base + ".end", std::ios::binary) << "status=0\nended=complete\nrecording=matches\n";
    std::ofstream(base + ".fields", std::ios::binary) << "pid=P" << n << "\nwave=1\n";
  }
}

static bool measure(const fs::path& dir, const char* format, long files) {
  bench::Replay r = bench::measure({qtest::tool_binary("qsurvey-data"), dir.string(), "--format", format, "--output", "/dev/null"});
  bool ok = r.status == 0;
  double goal = kSeconds * double(files) / 1e5;
  bool met = ok && r.wall_ms / 1e3 < goal && r.peak_mb < kMegabytes;
  std::printf("qsurvey-data FOLDER --format %s on %ld files: %.3f s wall, %.3f s CPU, %.1f MB peak resident; "
              "goal under %.1f s and %ld MB: %s\n",
              format, files, r.wall_ms / 1e3, r.cpu_ms / 1e3, r.peak_mb, goal, kMegabytes,
              !ok ? "FAILED (exit status)" : met ? "met" : "NOT met");
  return met;
}

int main(int argc, char** argv) {
  long files = argc > 1 ? std::atol(argv[1]) : 100000;
  fs::path dir = scratch_folder();
  fs::create_directories(dir);
  write_runs(dir, files);
  bool all = true;
  for (const char* format : {"csv", "sav", "dta"}) all = measure(dir, format, files) && all;
  fs::remove_all(dir);
  return all ? 0 : 1;
}
