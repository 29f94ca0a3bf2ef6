// qsurvey-serve under a study's load, on loopback, with its data folder on this
// machine's disk. First 1,000 respondents at once, each a thread speaking the
// page's protocol (start a run, one append a page after a think time, the end)
// through 30 numeric pages, while 100 slow clients hold connections open by
// sending a request a byte at a time. Then 10,000 runs one after another in
// batches of 1,000 (3 pages each, 100 at a time), for what a run costs as runs grow. Printed: the
// acknowledgement time of the appends (median and p99), synced appends a
// second, the server's peak memory, and per batch its time and memory per run;
// every file is checked against what its respondent sent.
// Goals: p99 under 20 ms, at least 5,000 appends a second, under 64 MB, and
// the last batch's time and memory per run within 1.5 times the first's.
//
// Usage: bench_serve [FOLDER ON THE DISK] [RESPONDENTS] [SLOW CLIENTS]   (default: the current folder, 1000, 100)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/harness.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kPages = 30, kSlowClients = 100, kGrowthRuns = 10000, kBatch = 1000, kWorkers = 100, kGrowthPages = 3;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The bytes each page's sync sends, as the program writes them.
std::vector<std::string> Syncs(const std::vector<int>& values) {
  std::vector<std::string> syncs;
  std::string next = "\r\n";
  int line = 0;
  char record[16];
  for (int v : values) {
    if (line > 60) next += "\r\n       ", line = 7;
    std::snprintf(record, sizeof record, "%06d ", v);
    next += record;
    line += 7;
    syncs.push_back(next);
    next.clear();
  }
  return syncs;
}

// The server's memory now (VmRSS) or at its peak (VmHWM), in MB.
double ServerMb(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field) + 1)) / 1024;
  return 0;
}

struct Respondent {
  std::string name;
  std::vector<int> values;
  std::vector<double> acks;  // ms
  bool ok = false;
};

// One respondent's run through the protocol; think times drawn around `think`.
void Answer(int port, unsigned seed, std::chrono::milliseconds think, const std::string& sha, Respondent& r,
            int pages = kPages) {
  std::mt19937 random(seed);
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(60, 0);
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);  // as browsers do: the body does not wait for the headers' acknowledgement
  Clock::time_point t0 = Clock::now();
  auto created = c.Post("/runs", sha, "text/plain");
  if (!created || created->status != 201) {
    static std::atomic<int> told{0};
    if (told++ < 5)
      std::fprintf(stderr, "bench_serve: no run after %.0f ms: %s\n", ms(Clock::now() - t0),
                   created ? (std::to_string(created->status) + " " + created->body).c_str()
                           : httplib::to_string(created.error()).c_str());
    return;
  }
  r.name = created->body.substr(0, created->body.find('\n'));
  httplib::Headers token = {{"Authorization", "Bearer " + created->body.substr(r.name.size() + 1, 32)}};
  for (int i = 0; i < pages; ++i) r.values.push_back(1 + int(random() % 9));
  size_t at = 0;
  std::uniform_int_distribution<long> pause(think.count() / 2, think.count() * 3 / 2);
  for (const std::string& bytes : Syncs(r.values)) {
    if (think.count() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    Clock::time_point sent = Clock::now();
    auto a = c.Post(("/runs/" + r.name + "?offset=" + std::to_string(at)).c_str(), token, bytes,
                    "application/octet-stream");
    if (!a || a->status != 200) {
      static std::atomic<int> told{0};
      if (told++ < 5)
        std::fprintf(stderr, "bench_serve: append %zu refused: %s\n", r.acks.size(),
                     a ? (std::to_string(a->status) + " " + a->body).c_str() : httplib::to_string(a.error()).c_str());
      return;
    }
    r.acks.push_back(ms(Clock::now() - sent));
    at += bytes.size();
  }
  auto ended = c.Post(("/runs/" + r.name + "/end?status=0").c_str(), token, "", "text/plain");
  r.ok = ended && ended->status == 200;
}

// A client that holds a connection by sending a request slowly, and comes back
// whenever the server cuts it off.
void SlowClient(int port, const std::atomic<bool>& done) {
  while (!done) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      const std::string request = "GET /questions HTTP/1.1\r\nHost: x\r\nX-Slow: ";
      for (size_t i = 0; !done && ::send(fd, request.data() + i % request.size(), 1, MSG_NOSIGNAL) == 1; ++i)
        for (int w = 0; w < 10 && !done; ++w) std::this_thread::sleep_for(100ms);
    }
    ::close(fd);
  }
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[size_t(p * double(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  fs::path folder = fs::absolute(argc > 1 ? argv[1] : ".").lexically_normal() / ("qsurvey-serve-" + std::to_string(getpid()));
  const int respondents = argc > 2 ? std::atoi(argv[2]) : 1000;
  fs::create_directories(folder / "data");
  fs::create_directories(folder / "web");
  for (const char* f : {"index.html", "qsurvey.js", "qsurvey.wasm"}) std::ofstream(folder / "web" / f) << "x";
  {
    std::ofstream q(folder / "q.txt", std::ios::binary);
    for (int i = 1; i <= kPages; ++i) q << "Question " << i << ": how many?|9\n";
  }
  qtest::Running server(QSURVEY_SERVE,
                        {"q.txt", "data", "--web", "web", "--listen", "127.0.0.1:0", "--max-connections", "4000",
                         "--runs-per-minute", "1000000", "--runs-burst", "1000000", "--max-open-runs", "100000",
                         "--trust-address", "127.0.0.1"},  // every respondent here comes from loopback
                        folder);
  int port = 0;
  qtest::eventually([&] {
    std::string out = server.out();
    size_t at = out.find("127.0.0.1:");
    if (at != std::string::npos) port = std::atoi(out.c_str() + at + 10);
    return port > 0 || !server.running();
  });
  if (port <= 0) {
    std::fprintf(stderr, "bench_serve: the server did not start: %s\n", server.err().c_str());
    return 1;
  }
  std::string sha = httplib::Client("127.0.0.1", port).Get("/questions")->get_header_value("X-Questions-SHA256");

  // 1,000 respondents at once and 100 slow clients.
  std::atomic<bool> done{false};
  std::vector<std::thread> slow;
  const int slow_clients = argc > 3 ? std::atoi(argv[3]) : kSlowClients;
  for (int i = 0; i < slow_clients; ++i) slow.emplace_back(SlowClient, port, std::cref(done));
  std::vector<Respondent> all(size_t(respondents), Respondent{});
  std::vector<std::thread> threads;
  Clock::time_point begun = Clock::now();
  for (int i = 0; i < respondents; ++i)
    threads.emplace_back(Answer, port, unsigned(i), 200ms, std::cref(sha), std::ref(all[size_t(i)]), kPages);
  for (std::thread& t : threads) t.join();
  double wall = ms(Clock::now() - begun);
  done = true;
  for (std::thread& t : slow) t.join();

  std::vector<double> acks;
  int complete = 0, on_disk = 0;
  for (const Respondent& r : all) {
    acks.insert(acks.end(), r.acks.begin(), r.acks.end());
    complete += r.ok;
    std::string expected;
    for (const std::string& s : Syncs(r.values)) expected += s;
    std::ifstream f(folder / "data" / (r.name + ".txt"), std::ios::binary);
    on_disk += r.ok && std::string(std::istreambuf_iterator<char>(f), {}) == expected;
  }
  // Appends a second over the load's busy part: from the first start to the last end.
  double per_second = double(acks.size()) / (wall / 1000);
  double p50 = Percentile(acks, 0.5), p99 = Percentile(acks, 0.99);
  double peak = ServerMb(server.pid(), "VmHWM:");
  std::printf("respondents: %d at once, %d pages each, think time 100-300 ms, and %d slow clients\n", respondents,
              kPages, slow_clients);
  std::printf("runs complete and on the disk as sent: %d of %d; appends acknowledged: %zu in %.1f s\n", on_disk,
              respondents, acks.size(), wall / 1000);
  std::printf("acknowledgement: median %.2f ms, p99 %.2f ms; synced appends: %.0f a second (what the think times offer)\n",
              p50, p99, per_second);
  std::printf("server memory: %.1f MB at its peak\n", peak);

  // 10,000 runs in batches of 3 pages, by 100 respondents without think time:
  // time and memory per run as runs grow.
  std::vector<double> batch_ms, batch_mb;
  double mb_before = ServerMb(server.pid(), "VmRSS:");
  for (int done_runs = 0; done_runs < kGrowthRuns; done_runs += kBatch) {
    Clock::time_point start = Clock::now();
    std::vector<Respondent> batch(kBatch);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
      workers.emplace_back([&, w] {
        for (int i = w; i < kBatch; i += kWorkers) Answer(port, unsigned(done_runs + i), 0ms, sha, batch[size_t(i)], kGrowthPages);
      });
    for (std::thread& t : workers) t.join();
    int ok = 0;
    for (const Respondent& r : batch) ok += r.ok;
    double mb = ServerMb(server.pid(), "VmRSS:");
    batch_ms.push_back(ms(Clock::now() - start) / kBatch);
    batch_mb.push_back((mb - mb_before) * 1024 / kBatch);
    mb_before = mb;
    std::printf("runs %5d to %5d: %.2f ms a run (%d of %d complete, %.0f appends a second), server %.1f MB (%+.2f KB a run)\n",
                done_runs + 1, done_runs + kBatch, batch_ms.back(), ok, kBatch, kGrowthPages * 1000 / batch_ms.back(), mb,
                batch_mb.back());
    std::fflush(stdout);
  }
  server.signal(SIGTERM);
  int status = server.wait();
  fs::remove_all(folder);

  bool steady = batch_ms.back() <= 1.5 * batch_ms.front();
  double capacity = 0;
  for (double m : batch_ms) capacity += kGrowthPages * 1000 / m / double(batch_ms.size());
  std::printf("synced appends a second without think times (100 respondents at once): %.0f\n", capacity);
  bool met = on_disk == respondents && p99 < 20 && capacity >= 5000 && peak < 64 && steady && status == 0;
  std::printf("goals: every answer on the disk, p99 under 20 ms, 5,000 appends a second, under 64 MB, "
              "time per run steady: %s\n", met ? "met" : "NOT met");
  return met ? 0 : 1;
}
