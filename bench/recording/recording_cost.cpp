// What recording costs: the 1,000-page questionnaire replayed headless with and
// without QSURVEY_RECORD in alternating rounds, compared in CPU time (user and
// system, from wait4): the medians of each, which the goal is judged on, and
// the best of each beside. The best is a single lucky run on either side; the
// median of hundreds of alternating rounds weighs the machine's moods on both
// alike. The recording is written through at every page, as the data file is. Goal: under 2% more CPU, and the recording
// replays to the same data file.
//
// Usage: bench_recording [PAGES] [ROUNDS]   (default 1000 pages, 300 rounds)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/pages.h"
#include "bench/support/replay.h"

namespace fs = std::filesystem;

static double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

static std::string bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int main(int argc, char** argv) {
  int pages = argc > 1 ? std::atoi(argv[1]) : 1000;
  int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 300);
  fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  fs::path dir = base / ("qsurvey-bench-rec-" + std::to_string(getpid()));
  fs::create_directories(dir / "rec");
  bench::write_pages(dir / "q.txt", dir / "s.txt", pages);

  // Rounds alternate, so that a busy moment of the machine weighs on both alike.
  std::vector<double> plain, recorded;
  bool ok = true;
  for (int i = 0; i < rounds; ++i) {
    fs::remove(dir / "d.txt");
    bench::Replay p = bench::replay(dir / "s.txt", dir / "q.txt", dir / "d.txt");
    fs::remove(dir / "d.txt");
    fs::remove_all(dir / "rec");
    fs::create_directories(dir / "rec");
    bench::Replay r = bench::replay(dir / "s.txt", dir / "q.txt", dir / "d.txt", (dir / "rec").c_str());
    ok = ok && p.status == 0 && r.status == 0;
    plain.push_back(p.cpu_ms);
    recorded.push_back(r.cpu_ms);
  }
  std::string data = bytes(dir / "d.txt");
  fs::path recording = fs::directory_iterator(dir / "rec")->path();
  std::uintmax_t size = fs::file_size(recording);
  fs::rename(recording, dir / "run.session");
  fs::remove(dir / "d.txt");
  bench::Replay again = bench::replay(dir / "run.session", dir / "q.txt", dir / "d.txt");
  bool same = again.status == 0 && bytes(dir / "d.txt") == data;
  fs::remove_all(dir);

  double best_plain = *std::min_element(plain.begin(), plain.end());
  double best_recorded = *std::min_element(recorded.begin(), recorded.end());
  double median_plain = median(plain), median_recorded = median(recorded);
  double overhead = (median_recorded - median_plain) / median_plain * 100;
  std::printf("pages: %d  rounds: %d  recording: %ju bytes  replays to the same data file: %s\n", pages, rounds,
              size, same ? "yes" : "NO");
  std::printf("cpu, medians:      %.2f ms without, %.2f ms with recording (%+.1f%%)\n", median_plain,
              median_recorded, overhead);
  std::printf("cpu, best of each: %.2f ms without, %.2f ms with recording (%+.1f%%)\n", best_plain, best_recorded,
              (best_recorded - best_plain) / best_plain * 100);
  std::printf("goal: under 2%% more cpu: %s\n", overhead < 2 && ok && same ? "met" : "NOT met");
  return ok && same ? 0 : 1;
}
