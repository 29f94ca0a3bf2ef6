// What putting every record on the disk costs. First the write-through alone:
// 1,000 records appended to a data file on this machine's disk, each written
// and synced as the page loop does, timed one by one (median and worst). Then
// the page-to-page latency it adds: the program answering 1,000 numeric pages
// with its data file on the disk, against the same run with the data file in
// memory (/dev/shm), where a sync has nothing to wait for.
// Goal: under 5 ms a record at the median.
//
// Usage: bench_sync [FOLDER ON THE DISK]   (default: the current folder)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/replay.h"

#include "platform/textfile.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

static double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

static double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[size_t(p * double(v.size() - 1))];
}

// One run of the program over `pages` numeric pages; its wall time in ms.
static double run_program(const fs::path& dir, const fs::path& data, int pages) {
  std::ofstream q(dir / "q.txt", std::ios::binary), s(dir / "s.txt", std::ios::binary);
  s << "wait 10\n";
  for (int i = 0; i < pages; ++i) {
    q << "How many of the 9 sessions did you attend?|9\n";
    s << "type " << 1 + i % 9 << "\nkey Enter\nwait 10\n";
  }
  q.close(), s.close();
  fs::remove(data);
  bench::Replay r = bench::replay(dir / "s.txt", dir / "q.txt", data);
  if (r.status != 0) {
    std::fprintf(stderr, "bench_sync: the program ended with status %d\n", r.status);
    std::exit(1);
  }
  return r.wall_ms;
}

int main(int argc, char** argv) {
  const int kRecords = 1000;
  fs::path disk = fs::absolute(argc > 1 ? argv[1] : ".").lexically_normal() / ("qsurvey-sync-" + std::to_string(getpid()));
  fs::create_directories(disk);

  // The write-through alone.
  fs::path file = disk / "d.txt";
  dos::FILE* data = dos::fopen(file.c_str(), "a+");
  if (!data) {
    std::perror(file.c_str());
    return 1;
  }
  std::vector<double> each;
  for (int i = 0; i < kRecords; ++i) {
    auto start = Clock::now();
    dos::fprintf(data, "%06li ", long(i * 97 % 100001));
    if (dos::fsync(data) != 0) {
      std::fprintf(stderr, "bench_sync: cannot write %s\n", file.c_str());
      return 1;
    }
    each.push_back(ms(Clock::now() - start));
  }
  dos::fclose(data);
  double median = percentile(each, 0.5), p99 = percentile(each, 0.99);
  double worst = *std::max_element(each.begin(), each.end());
  std::printf("records written and synced: %d  on %s\n", kRecords, disk.c_str());
  std::printf("per record: median %.3f ms  99th percentile %.3f ms  worst %.3f ms\n", median, p99, worst);

  // What it adds between two pages, through the program.
  fs::path memory = fs::path("/dev/shm") / ("qsurvey-sync-" + std::to_string(getpid()));
  fs::create_directories(memory);
  std::vector<double> on_disk, in_memory;
  for (int round = 0; round < 5; ++round) {
    on_disk.push_back(run_program(disk, disk / "run.txt", kRecords));
    in_memory.push_back(run_program(memory, memory / "run.txt", kRecords));
  }
  double added = (percentile(on_disk, 0.5) - percentile(in_memory, 0.5)) / kRecords;
  std::printf("program, %d numeric pages: data file on the disk %.1f ms, in memory %.1f ms (medians of 5)\n",
              kRecords, percentile(on_disk, 0.5), percentile(in_memory, 0.5));
  std::printf("page-to-page latency added by the sync: %.3f ms a page\n", added);
  fs::remove_all(disk);
  fs::remove_all(memory);

  std::printf("goal: under 5 ms a record at the median: %s\n", median < 5 ? "met" : "NOT met");
  return median < 5 ? 0 : 1;
}
