// What recording costs: the 1,000-page questionnaire replayed headless with and
// without QSURVEY_RECORD, best of several rounds of each, compared in CPU time
// (user and system, from wait4). The recording is written through at every
// page, as the data file is. Goal: under 2% more CPU, and the recording replays
// to the same data file.
//
// Usage: bench_recording [PAGES] [ROUNDS]   (default 1000 pages, 15 rounds)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/support/pages.h"
#include "bench/support/replay.h"

namespace fs = std::filesystem;

static std::string bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int main(int argc, char** argv) {
  int pages = argc > 1 ? std::atoi(argv[1]) : 1000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  fs::path dir = base / ("qsurvey-bench-rec-" + std::to_string(getpid()));
  fs::create_directories(dir / "rec");
  bench::write_pages(dir / "q.txt", dir / "s.txt", pages);

  // Rounds alternate, so that a busy moment of the machine weighs on both alike.
  double plain = 1e18, recorded = 1e18;
  bool ok = true;
  for (int i = 0; i < rounds; ++i) {
    fs::remove(dir / "d.txt");
    bench::Replay p = bench::replay(dir / "s.txt", dir / "q.txt", dir / "d.txt");
    fs::remove(dir / "d.txt");
    fs::remove_all(dir / "rec");
    fs::create_directories(dir / "rec");
    bench::Replay r = bench::replay(dir / "s.txt", dir / "q.txt", dir / "d.txt", (dir / "rec").c_str());
    ok = ok && p.status == 0 && r.status == 0;
    plain = std::min(plain, p.cpu_ms);
    recorded = std::min(recorded, r.cpu_ms);
  }
  std::string data = bytes(dir / "d.txt");
  fs::path recording = fs::directory_iterator(dir / "rec")->path();
  std::uintmax_t size = fs::file_size(recording);
  fs::rename(recording, dir / "run.session");
  fs::remove(dir / "d.txt");
  bench::Replay again = bench::replay(dir / "run.session", dir / "q.txt", dir / "d.txt");
  bool same = again.status == 0 && bytes(dir / "d.txt") == data;
  fs::remove_all(dir);

  double overhead = (recorded - plain) / plain * 100;
  std::printf("pages: %d  rounds: %d  recording: %ju bytes  replays to the same data file: %s\n", pages, rounds,
              size, same ? "yes" : "NO");
  std::printf("cpu, best of each: %.1f ms without, %.1f ms with recording (%+.1f%%)\n", plain, recorded, overhead);
  std::printf("goal: under 2%% more cpu: %s\n", overhead < 2 && ok && same ? "met" : "NOT met");
  return ok && same ? 0 : 1;
}
