// What recording costs: the 1,000-page questionnaire replayed headless with and
// without QSURVEY_RECORD, compared in CPU time (user and system, from wait4),
// and the recording replayed to the same data file. Goal: under 2% more CPU.
//
// The machine is shared, and how busy it is moves every run by tens of per
// cent (the cores' caches, the host's other guests), far more than the
// recording costs. So the runs are measured in rounds that take every kind of
// run once, in an order that turns from round to round, and compared within
// their round: the cost is the median over the rounds of (recorded - plain),
// divided by the median plain run. A busy moment then weighs on both sides of
// a round alike, where the medians of each side (printed beside, as they
// were measured before) drift with it. Each round also runs the plain run a
// second time: the same comparison between two plain runs is the noise of the
// measurement itself, printed with the load average before and after.
//
// Part of what moves the figure from one sitting to the next is the binary
// itself, as the page cache holds it: copies of one binary, measured in the
// same rounds, differed by up to 0.8% in their cost, more than two plain runs
// of one copy (where their pages fall in the processor's caches, it seems).
// So each build is run from several copies of its binary, a round on each in
// turn, and the figure is their average. The rest is the sitting's: one tree
// measured from +1.4% to +3.6% in six sittings of one afternoon.
//
// Usage: bench_recording [PAGES] [ROUNDS] [--against QSURVEY]   (default 1000 pages, 600 rounds)
//   --against  also measures another build of qsurvey (an older one, say) in
//              the same rounds, plain and recorded, and prints its cost beside.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/pages.h"
#include "bench/support/replay.h"

namespace fs = std::filesystem;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A recorded run's sealer outlives the run by a moment, and takes the run's
// address space down as it goes (some 250 us of the kernel's work): every run
// waits until the last one's sealer is gone, so that this work cannot fall on
// the next run, whichever kind it is. The sealers come to this process when
// their run ends (it is their subreaper), to be waited for.
void wait_for_sealers() {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    pid_t gone = waitpid(-1, nullptr, WNOHANG);
    if (gone < 0) return;  // no child left
    if (gone == 0) {
      if (std::chrono::steady_clock::now() > until) return;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
}

double load_average() {
  double load[1] = {-1};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

constexpr int kCopies = 4;  // copies of each binary, taken in turn by the rounds

// One kind of run, measured once a round.
struct Kind {
  std::vector<std::string> copies;  // the program, as kCopies files
  bool recorded;
  std::vector<double> cpu;  // ms, a round each
};

// kCopies copies of a program, fresh files in `dir`.
std::vector<std::string> copies_of(const std::string& program, const fs::path& dir, const std::string& name) {
  std::vector<std::string> out;
  for (int i = 0; i < kCopies; ++i) {
    fs::path copy = dir / (name + "-" + std::to_string(i));
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    out.push_back(copy.string());
  }
  return out;
}

// A build's plain and recorded runs compared within their rounds.
struct Cost {
  double plain, recorded;  // medians of each side
  double paired;           // median of the rounds' differences, in % of the plain median
  double medians;          // the medians' difference, in %
};

// The paired figure is each copy's own (from its rounds), averaged over the copies.
Cost cost_of(const Kind& plain, const Kind& recorded) {
  Cost c;
  c.plain = median(plain.cpu);
  c.recorded = median(recorded.cpu);
  c.medians = (c.recorded - c.plain) / c.plain * 100;
  c.paired = 0;
  for (size_t copy = 0; copy < size_t(kCopies); ++copy) {
    std::vector<double> differences, plains;
    for (size_t i = copy; i < plain.cpu.size(); i += kCopies) {
      differences.push_back(recorded.cpu[i] - plain.cpu[i]);
      plains.push_back(plain.cpu[i]);
    }
    if (differences.empty()) continue;
    c.paired += median(differences) / median(plains) * 100 / std::min<double>(kCopies, double(plain.cpu.size()));
  }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> numbers;
  std::string against;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--against") == 0 && i + 1 < argc) against = argv[++i];
    else if (std::strcmp(argv[i], "--help") == 0) {
      std::printf("usage: bench_recording [PAGES] [ROUNDS] [--against QSURVEY]\n");
      return 0;
    } else numbers.push_back(argv[i]);
  }
  int pages = numbers.size() > 0 ? std::atoi(numbers[0]) : 1000;
  int rounds = std::max(1, numbers.size() > 1 ? std::atoi(numbers[1]) : 600);
  fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  fs::path dir = base / ("qsurvey-bench-rec-" + std::to_string(getpid()));
  fs::create_directories(dir / "rec");
  bench::write_pages(dir / "q.txt", dir / "s.txt", pages);

  // This build plain, recorded and plain again (the noise); the other build's two.
  std::vector<std::string> ours = copies_of(qtest::qsurvey_binary(), dir, "qsurvey");
  std::vector<Kind> kinds{{ours, false, {}}, {ours, true, {}}, {ours, false, {}}};
  if (!against.empty()) {
    std::vector<std::string> theirs = copies_of(against, dir, "against");
    kinds.push_back({theirs, false, {}}), kinds.push_back({theirs, true, {}});
  }
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  double load_before = load_average();
  bool ok = true;
  std::string data;
  for (int i = 0; i < rounds; ++i) {
    for (size_t k = 0; k < kinds.size(); ++k) {
      Kind& kind = kinds[(k + size_t(i)) % kinds.size()];
      fs::remove(dir / "d.txt");
      fs::remove_all(dir / "rec");
      fs::create_directories(dir / "rec");
      bench::Replay r = bench::replay(dir / "s.txt", dir / "q.txt", dir / "d.txt",
                                      kind.recorded ? (dir / "rec").c_str() : nullptr, kind.copies[size_t(i % kCopies)]);
      wait_for_sealers();
      ok = ok && r.status == 0;
      kind.cpu.push_back(r.cpu_ms);
      if (&kind == &kinds[1] && i == rounds - 1) {
        data = bytes(dir / "d.txt");
        fs::rename(fs::directory_iterator(dir / "rec")->path(), dir / "run.session");
      }
    }
  }
  double load_after = load_average();
  // The recording of this build's last round, replayed.
  std::uintmax_t size = fs::file_size(dir / "run.session");
  fs::remove(dir / "d.txt");
  bench::Replay again = bench::replay(dir / "run.session", dir / "q.txt", dir / "d.txt");
  bool same = again.status == 0 && bytes(dir / "d.txt") == data;
  fs::remove_all(dir);

  Cost c = cost_of(kinds[0], kinds[1]), noise = cost_of(kinds[0], kinds[2]);
  std::printf("pages: %d  rounds: %d  recording: %ju bytes  replays to the same data file: %s\n", pages, rounds,
              size, same ? "yes" : "NO");
  std::printf("load average: %.1f before, %.1f after (%ld processors)\n", load_before, load_after,
              sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("cpu, medians:      %.2f ms without, %.2f ms with recording (%+.1f%%)\n", c.plain, c.recorded,
              c.medians);
  std::printf("cost, paired:      %+.2f%% (median of the rounds' differences, %d copies of the binary)\n", c.paired,
              kCopies);
  std::printf("noise:             %+.2f%% paired, %+.2f%% medians (two plain runs of a round compared the same way)\n",
              noise.paired, noise.medians);
  if (!against.empty()) {
    Cost o = cost_of(kinds[3], kinds[4]);
    std::printf("against %s:\n", against.c_str());
    std::printf("  cpu, medians:    %.2f ms without, %.2f ms with recording (%+.1f%%)\n", o.plain, o.recorded,
                o.medians);
    std::printf("  cost, paired:    %+.2f%%\n", o.paired);
  }
  bool met = c.paired < 2 && c.medians < 2;
  std::printf("goal: under 2%% more cpu (paired and medians): %s\n", met && ok && same ? "met" : "NOT met");
  return ok && same ? 0 : 1;
}
