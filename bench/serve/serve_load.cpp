// qsurvey-serve under a study's load, on loopback, with its data folder on this
// machine's disk. First 1,000 respondents at once, each a thread speaking the
// page's protocol (start a run, one append a page after a think time, the end)
// through 30 numeric pages, while 100 slow clients hold connections open by
// sending a request a byte at a time. Then 10,000 runs one after another in
// batches of 1,000 (3 pages each, 100 at a time), for what a run costs as runs grow. Printed: the
// acknowledgement time of the appends (median and p99), synced appends a
// second, the server's peak memory, and per batch its time and memory per run;
// every file is checked against what its respondent sent.
// Then what waiting connections cost: 10,000 kept-alive connections held
// idle, the server's processor time and memory with them. Then 10,000
// respondents at once (respondents.cpp: asynchronous, in 4 processes), two
// connections each, think times of 1 to 5 s, through 30 pages. Every client
// sends what a browser sends (its usual headers, Accept-Encoding: gzip,
// deflate, br). Beside it all, the disk's own floor: 7-byte appends, each
// followed by fdatasync, one file at a time and 64 at once.
// Goals: p99 under 20 ms, at least 5,000 appends a second, under 64 MB, and
// the last batch's time and memory per run within 1.5 times the first's;
// the 10,000 respondents' runs all on the disk, p99 under 50 ms, the server
// under 256 MB; idle connections cost no processor time (under 1% of a core).
//
// Usage: bench_serve [FOLDER ON THE DISK] [RESPONDENTS] [SLOW CLIENTS] [MANY]
// (default: the current folder, 1000, 100, 10000; MANY 0 leaves the 10,000 out)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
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
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/serve/page_syncs.h"
#include "tests/support/harness.h"

int RespondentsMain(int argc, char** argv);  // respondents.cpp

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kPages = 30, kSlowClients = 100, kGrowthRuns = 10000, kBatch = 1000, kWorkers = 100, kGrowthPages = 3;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The server's memory now (VmRSS) or at its peak (VmHWM), in MB.
double ServerMb(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field) + 1)) / 1024;
  return 0;
}

// A browser's headers (page_syncs.h) but its Connection, which the client keeps itself.
httplib::Headers BrowserHeaders() {
  httplib::Headers headers;
  for (const auto& [name, value] : bench::kBrowserHeaders)
    if (std::string_view(name) != "Connection") headers.emplace(name, value);
  return headers;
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
  c.set_default_headers(BrowserHeaders());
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
  for (const std::string& bytes : bench::Syncs(r.values)) {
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

// The server's processor time so far (user and system), in ms.
double ServerCpuMs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) {
      stime = std::stod(field);
      break;
    }
  }
  return (utime + stime) * 1000 / double(sysconf(_SC_CLK_TCK));
}

// The disk's own floor: 7 bytes appended and fdatasync'ed, again and again, in
// `files` files at once (a thread each), for two seconds; appends a second.
double DiskFloor(const fs::path& folder, int files) {
  std::atomic<long> appends{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < files; ++i)
    threads.emplace_back([&, i] {
      std::string path = (folder / ("floor-" + std::to_string(i))).string();
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      while (fd >= 0 && !stop) {
        if (::write(fd, "000001 ", 7) != 7 || ::fdatasync(fd) != 0) break;
        ++appends;
      }
      if (fd >= 0) ::close(fd);
      ::unlink(path.c_str());
    });
  Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(2s);
  stop = true;
  for (std::thread& t : threads) t.join();
  return double(appends) / (ms(Clock::now() - start) / 1000);
}

// qsurvey-serve on the study in `folder` with `options` after the usual ones; its port, or 0.
int StartServer(std::unique_ptr<qtest::Running>& server, const fs::path& folder, std::vector<std::string> options) {
  std::vector<std::string> args = {"q.txt", "data", "--web", "web", "--listen", "127.0.0.1:0", "--runs-per-minute",
                                   "1000000", "--runs-burst", "1000000", "--max-open-runs", "100000",
                                   "--trust-address", "127.0.0.1"};  // every respondent here comes from loopback
  args.insert(args.end(), options.begin(), options.end());
  server = std::make_unique<qtest::Running>(QSURVEY_SERVE, args, folder);
  int port = 0;
  qtest::eventually([&] {
    std::string out = server->out();
    size_t at = out.find("127.0.0.1:");
    if (at != std::string::npos) port = std::atoi(out.c_str() + at + 10);
    return port > 0 || !server->running();
  });
  if (port <= 0) std::fprintf(stderr, "bench_serve: the server did not start: %s\n", server->err().c_str());
  return port;
}

long StatusCounter(int port, const std::string& key) {
  auto r = httplib::Client("127.0.0.1", port).Get("/status");
  if (!r) return -1;
  size_t at = r->body.find("\"" + key + "\": ");
  return at == std::string::npos ? -1 : std::atol(r->body.c_str() + at + key.size() + 4);
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[size_t(p * double(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--respondents") return RespondentsMain(argc, argv);
  // As many open files as allowed: thousands of connections from here.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) files.rlim_cur = files.rlim_max, ::setrlimit(RLIMIT_NOFILE, &files);
  fs::path folder = fs::absolute(argc > 1 ? argv[1] : ".").lexically_normal() / ("qsurvey-serve-" + std::to_string(getpid()));
  const int respondents = argc > 2 ? std::atoi(argv[2]) : 1000;
  fs::create_directories(folder / "data");
  fs::create_directories(folder / "web");
  for (const char* f : {"index.html", "qsurvey.js", "qsurvey.wasm"}) std::ofstream(folder / "web" / f) << "x";
  {
    std::ofstream q(folder / "q.txt", std::ios::binary);
    for (int i = 1; i <= kPages; ++i) q << "Question " << i << ": how many?|9\n";
  }
  const int many = argc > 4 ? std::atoi(argv[4]) : 10000;
  // The disk alone first, with nothing else of this benchmark running.
  double floor_one = DiskFloor(folder, 1), floor_many = DiskFloor(folder, 64);
  std::printf("the disk's floor: 7-byte appends with fdatasync, one file: %.0f a second; 64 files at once: %.0f a second\n",
              floor_one, floor_many);
  std::unique_ptr<qtest::Running> first;
  int port = StartServer(first, folder, {});
  if (port <= 0) return 1;
  qtest::Running& server = *first;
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
    for (const std::string& s : bench::Syncs(r.values)) expected += s;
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

  // Waiting connections: 10,000 kept alive after a request each, and idle.
  std::unique_ptr<qtest::Running> quiet;
  int quiet_port = StartServer(quiet, folder, {"--idle-timeout", "60"});
  if (quiet_port <= 0) return 1;
  double idle_mb_before = ServerMb(quiet->pid(), "VmRSS:");
  std::vector<int> idle;
  const std::string get = "GET /questions HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip, deflate, br\r\n\r\n";
  for (int i = 0; i < 10000; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(quiet_port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char answer[4096];
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::send(fd, get.data(), get.size(), MSG_NOSIGNAL) != ssize_t(get.size()) || ::recv(fd, answer, sizeof answer, 0) <= 0) {
      if (fd >= 0) ::close(fd);
      break;
    }
    idle.push_back(fd);
  }
  std::this_thread::sleep_for(500ms);
  double cpu_before = ServerCpuMs(quiet->pid());
  std::this_thread::sleep_for(5s);
  double idle_cpu = (ServerCpuMs(quiet->pid()) - cpu_before) / 5000;  // of one core
  long held = StatusCounter(quiet_port, "connections_open");
  double idle_mb = ServerMb(quiet->pid(), "VmRSS:");
  std::printf("%zu idle kept-alive connections (%ld open): server %.1f MB (%.2f KB a connection), "
              "processor %.2f%% of a core while they wait\n",
              idle.size(), held, idle_mb, (idle_mb - idle_mb_before) * 1024 / double(std::max<size_t>(idle.size(), 1)),
              idle_cpu * 100);
  for (int fd : idle) ::close(fd);
  quiet->signal(SIGTERM);
  quiet->wait();
  bool idle_free = idle.size() == 10000 && idle_cpu < 0.01;

  // 10,000 respondents at once, in 4 processes of 2,500 each.
  bool many_met = true;
  if (many > 0) {
    fs::remove_all(folder / "data");
    fs::create_directories(folder / "data");
    std::unique_ptr<qtest::Running> big;
    int big_port = StartServer(big, folder, {});
    if (big_port <= 0) return 1;
    std::string self = fs::read_symlink("/proc/self/exe").string();
    constexpr int kProcesses = 4, kRamp = 10;
    std::vector<std::unique_ptr<qtest::Running>> clients;
    double cpu0 = ServerCpuMs(big->pid());
    Clock::time_point t0 = Clock::now();
    for (int p = 0; p < kProcesses; ++p)
      clients.push_back(std::make_unique<qtest::Running>(
          self, std::vector<std::string>{"--respondents", std::to_string(big_port), sha, std::to_string(many / kProcesses),
                                         std::to_string(p * many), std::to_string(kPages), std::to_string(kRamp),
                                         (folder / "data").string(), (folder / ("many-" + std::to_string(p))).string()},
          folder));
    long most_connections = 0;
    double most_mb = 0;
    for (bool running = true; running;) {
      std::this_thread::sleep_for(1s);
      most_connections = std::max(most_connections, StatusCounter(big_port, "connections_open"));
      most_mb = std::max(most_mb, ServerMb(big->pid(), "VmRSS:"));
      running = false;
      for (auto& c : clients) running = running || c->running();
    }
    double wall_many = ms(Clock::now() - t0);
    double cpu_many = ServerCpuMs(big->pid()) - cpu0;
    long started = 0, complete_many = 0, disk_many = 0, resent = 0, refused = 0;
    std::vector<double> many_acks;
    for (int p = 0; p < kProcesses; ++p) {
      std::ifstream in(folder / ("many-" + std::to_string(p)));
      long s1 = 0, c1 = 0, d1 = 0, r1 = 0, f1 = 0;
      in >> s1 >> c1 >> d1 >> r1 >> f1;
      started += s1, complete_many += c1, disk_many += d1, resent += r1, refused += f1;
      for (double v; in >> v;) many_acks.push_back(v);
      if (clients[size_t(p)]->wait() != 0) std::fprintf(stderr, "bench_serve: %s", clients[size_t(p)]->err().c_str());
    }
    double peak_many = ServerMb(big->pid(), "VmHWM:");
    long refused_server = StatusCounter(big_port, "connections_refused");
    big->signal(SIGTERM);
    int big_status = big->wait();
    double p50m = Percentile(many_acks, 0.5), p99m = Percentile(many_acks, 0.99);
    std::printf("%d respondents at once (arriving over %d s), two connections each, %d pages, think times 1-5 s:\n",
                many, kRamp, kPages);
    std::printf("  runs started %ld, complete %ld, on the disk as sent %ld; requests sent again %ld (%ld for 503)\n",
                started, complete_many, disk_many, resent, refused);
    std::printf("  appends acknowledged: %zu in %.1f s, %.0f a second; median %.2f ms, p99 %.2f ms\n", many_acks.size(),
                wall_many / 1000, double(many_acks.size()) / (wall_many / 1000), p50m, p99m);
    std::printf("  server: at most %ld connections open, %ld refused; memory %.1f MB at most (peak %.1f MB); "
                "processor %.1f s (%.0f us an append)\n",
                most_connections, refused_server, most_mb, peak_many, cpu_many / 1000,
                cpu_many * 1000 / double(std::max<size_t>(many_acks.size(), 1)));
    many_met = disk_many == many && p99m < 50 && peak_many < 256 && big_status == 0;
  }
  fs::remove_all(folder);

  bool steady = batch_ms.back() <= 1.5 * batch_ms.front();
  double capacity = 0;
  for (double m : batch_ms) capacity += kGrowthPages * 1000 / m / double(batch_ms.size());
  std::printf("synced appends a second without think times (100 respondents at once): %.0f\n", capacity);
  bool met = on_disk == respondents && p99 < 20 && capacity >= 5000 && peak < 64 && steady && status == 0 && idle_free &&
             many_met;
  std::printf("goals: every answer on the disk, p99 under 20 ms, 5,000 appends a second, under 64 MB, "
              "time per run steady; idle connections free; the 10,000 on the disk, p99 under 50 ms, under 256 MB: %s\n",
              met ? "met" : "NOT met");
  return met ? 0 : 1;
}
