// qsurvey-serve as a study meets it: pages that start runs and append their
// data, scripts that send what no page sends, too many of everything, the
// server killed and started again under load, a disk that fills up, the
// operator's signals. Every check is on what a client sees (statuses, answers)
// and on the bytes of the run's data file.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "serve/tests/study.h"
#include "tests/support/harness.h"

namespace {

using namespace servetest;
namespace fs = std::filesystem;

TEST(OnlineStudy, ARunIsItsOwnFileWrittenOnlyByItsPage) {
  Study study;
  Server server(study);
  StudyRun run = Start(study);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run.token.size(), 32u);
  fs::path file = study.box.path("data/" + run.name + ".txt");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  StudyRun other = Start(study);
  ASSERT_TRUE(other.ok());
  EXPECT_NE(other.name, run.name);
  EXPECT_NE(other.token, run.token);

  std::vector<long> values = {1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2};
  std::vector<std::string> syncs = Syncs(values);
  std::string a = syncs[0], b = syncs[1];
  EXPECT_EQ(Append(study.port, run, 0, a).status, 200);
  const std::string before = study.box.read("data/" + run.name + ".txt");
  // Each refusal leaves the file as it was.
  struct Case {
    const char* what;
    uint64_t offset;
    std::string bytes, token;
    int status;
  } cases[] = {
      {"no token", a.size(), b, "", 403},
      {"another run's token", a.size(), b, other.token, 403},
      {"a guessed token", a.size(), b, std::string(32, '0'), 403},
      {"past the end", a.size() + 1, b, "-", 409},
      {"other bytes where the file has some", 0, "\r\n000002 ", "-", 409},
      {"a record of five digits", a.size(), "00002 ", "-", 400},
      {"a record without its blank", a.size(), "000002", "-", 400},
      {"two blanks", a.size(), " 000002 ", "-", 400},
      {"a bare line feed", a.size(), "\n       000002 ", "-", 400},
      {"a wrap before the line is full", a.size(), "\r\n       000002 ", "-", 400},
      {"a second run", a.size(), "\r\n000002 ", "-", 400},
      {"an answer the page cannot give", a.size(), "000010 ", "-", 400},
      {"a Ctrl-Z", a.size(), "\x1a", "-", 400},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Append(study.port, run, c.offset, c.bytes, c.token).status, c.status) << c.what;
    EXPECT_EQ(study.box.read("data/" + run.name + ".txt"), before) << c.what;
  }
  EXPECT_EQ(Post(study.port, "/runs/" + run.name + "?offset=x", b, run.token).status, 400);
  EXPECT_EQ(Post(study.port, "/runs/" + run.name, b, run.token).status, 400);
  EXPECT_EQ(Post(study.port, "/runs/20990101T000000.000Z-0123456789abcdef?offset=0", a, run.token).status, 404);

  // The rest of the run; a retry of bytes already there, whole or with more
  // after them, is taken without writing them twice.
  uint64_t at = a.size();
  for (size_t i = 1; i < syncs.size(); ++i) {
    Answer ok = Append(study.port, run, at, syncs[i]);
    ASSERT_EQ(ok.status, 200) << i << ": " << ok.body;
    at += syncs[i].size();
    EXPECT_EQ(ok.body, std::to_string(at) + "\n");
  }
  EXPECT_EQ(Append(study.port, run, a.size(), b).status, 200);
  EXPECT_EQ(Append(study.port, run, 0, Whole(values)).status, 200);
  EXPECT_EQ(study.box.read("data/" + run.name + ".txt"), Whole(values));
  // One record more than the question file has answer pages.
  EXPECT_EQ(Append(study.port, run, at, "000001 ").status, 200);
  EXPECT_EQ(Append(study.port, run, at + 7, "000001 ").status, 400);

  // The end: no more appends, the token no longer counts.
  EXPECT_EQ(Post(study.port, "/runs/" + run.name + "/end?status=0", "", run.token).status, 200);
  EXPECT_NE(Append(study.port, run, at + 7, "000001 ").status, 200);
  EXPECT_EQ(Post(study.port, "/runs/" + other.name + "/end?status=0", "", run.token).status, 403);
  std::string log = server.process().err();
  EXPECT_NE(log.find("run " + run.name + " started"), std::string::npos) << log;
  EXPECT_NE(log.find("run " + run.name + " ended, status 0"), std::string::npos) << log;
  EXPECT_EQ(log.find(run.token), std::string::npos) << "the token is the page's alone";
  EXPECT_EQ(log.find("000001"), std::string::npos) << "no answers in the log";
}

TEST(OnlineStudy, OnlyTheFixedRoutesWithTheirHeaders) {
  Study study;
  Server server(study);
  httplib::Client c("127.0.0.1", study.port);
  for (const char* path : {"/data", "/data/", "/.runs/", "/../q.txt", "/q.txt", "/web/index.html", "/runs"}) {
    auto r = c.Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 404) << path;
  }
  auto page = c.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
  EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(page->has_header("Access-Control-Allow-Origin"));
  EXPECT_EQ(Post(study.port, "/runs", "not the question file's sha").status, 409);

  // The operator's counters, on this machine only: a proxy's request is not the operator's.
  auto status = c.Get("/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  EXPECT_NE(status->body.find("\"runs_open\": 0"), std::string::npos) << status->body;
  EXPECT_NE(status->body.find("\"disk_free_bytes\": "), std::string::npos);
  auto proxied = c.Get("/status", {{"X-Forwarded-For", "203.0.113.9"}});
  ASSERT_TRUE(proxied);
  EXPECT_EQ(proxied->status, 404);
}

TEST(OnlineStudy, EveryLimitHasItsStatus) {
  Study study;
  Server server(study, {"--runs-per-minute", "3", "--max-head-bytes", "1024", "--max-body-bytes", "256",
                        "--read-timeout", "1"});
  // Runs one address starts a minute: three, then 429 (twice three when the minute turns meanwhile).
  StudyRun run;
  int started = 0, refused = 0;
  for (int i = 0; i < 7 && refused == 0; ++i) {
    Answer a;
    StudyRun r = Start(study, &a);
    if (r.ok()) run = r, ++started;
    else if (a.status == 429) ++refused;
  }
  EXPECT_EQ(refused, 1);
  EXPECT_GE(started, 3);
  EXPECT_LE(started, 6);
  ASSERT_TRUE(run.ok());

  EXPECT_EQ(Append(study.port, run, 0, std::string(300, '0')).status, 413);
  {
    httplib::Client c("127.0.0.1", study.port);
    auto r = c.Get("/", {{"X-Long", std::string(2000, 'x')}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 431);
  }
  // A slow client is cut off once its request has taken longer than the read time-out.
  int slow = Connect(study.port);
  std::string partial = "POST /runs/" + run.name + "?offset=0 HTTP/1.1\r\nHost: x\r\n";
  ASSERT_EQ(::send(slow, partial.data(), partial.size(), MSG_NOSIGNAL), ssize_t(partial.size()));
  EXPECT_EQ(ReadToClose(slow).substr(0, 12), "HTTP/1.1 408");
  EXPECT_EQ(study.box.read("data/" + run.name + ".txt"), "");

  // Connections: four held open, the next refused at once.
  Study other;
  Server bounded(other, {"--max-connections", "4"});
  std::vector<int> held;
  for (int i = 0; i < 4; ++i) held.push_back(Connect(other.port));
  EXPECT_TRUE(qtest::eventually([&] {
    httplib::Client c("127.0.0.1", other.port);
    auto r = c.Get("/");
    return r && r->status == 503;
  }));
  for (int fd : held) ::close(fd);
  EXPECT_TRUE(qtest::eventually([&] {
    httplib::Client c("127.0.0.1", other.port);
    auto r = c.Get("/");
    return r && r->status == 200;
  }));
}

TEST(OnlineStudy, OpenRunsAreBounded) {
  Study study;
  Server server(study, {"--max-open-runs", "2"});
  StudyRun a = Start(study), b = Start(study);
  ASSERT_TRUE(a.ok() && b.ok());
  Answer full;
  EXPECT_FALSE(Start(study, &full).ok());
  EXPECT_EQ(full.status, 503);
  auto retry = full.headers.find("Retry-After");
  ASSERT_FALSE(retry == full.headers.end()) << "a 503 says when to try again";
  EXPECT_GT(std::stoi(retry->second), 0);
  EXPECT_EQ(Post(study.port, "/runs/" + a.name + "/end?status=0", "", a.token).status, 200);
  EXPECT_TRUE(Start(study).ok());
}

// A run's token outlives a restart, and is forgotten once the run has been
// idle too long (the respondent is gone); its file stays as it is.
TEST(OnlineStudy, TokensOutliveARestartAndAreForgottenWhenIdle) {
  Study study;
  auto server = std::make_unique<Server>(study, std::vector<std::string>{"--forget-after", "3600"});
  StudyRun run = Start(study), idle = Start(study);
  ASSERT_TRUE(run.ok() && idle.ok());
  std::vector<std::string> syncs = Syncs({1, 2});
  ASSERT_EQ(Append(study.port, run, 0, syncs[0]).status, 200);
  ASSERT_EQ(Append(study.port, idle, 0, syncs[0]).status, 200);
  server->process().signal(SIGTERM);
  ASSERT_EQ(server->process().wait(), 0);
  fs::path idle_file = study.box.path("data/" + idle.name + ".txt");
  fs::last_write_time(idle_file, fs::last_write_time(idle_file) - std::chrono::hours(2));
  server = std::make_unique<Server>(study, std::vector<std::string>{"--forget-after", "3600"});
  EXPECT_EQ(Append(study.port, run, syncs[0].size(), syncs[1]).status, 200);
  EXPECT_EQ(Append(study.port, idle, syncs[0].size(), syncs[1]).status, 404);
  EXPECT_EQ(study.box.read("data/" + idle.name + ".txt"), syncs[0]);
  EXPECT_NE(server->process().err().find("run " + idle.name + " idle too long"), std::string::npos)
      << server->process().err();
}

// Respondents appending their runs while the server is killed again and again
// and started again at once: every acknowledged byte stays, nothing is torn or
// doubled, and a respondent whose append was not acknowledged sends it again
// and ends with the file a run without kills leaves.
TEST(OnlineStudy, SurvivesKillsUnderLoad) {
  constexpr int kKills = 200, kRespondents = 8;
  Study study;
  Server server(study, {"--runs-per-minute", "1000"});
  std::atomic<bool> done{false};
  std::atomic<long> acknowledged{0}, retried{0};
  struct Result {
    StudyRun run;
    std::vector<long> values;
    std::string failure;
  };
  std::vector<Result> results(kRespondents);
  std::vector<std::thread> respondents;
  for (int r = 0; r < kRespondents; ++r)
    respondents.emplace_back([&, r] {
      std::mt19937 random{unsigned(r)};
      while (!done) {
        Result result;
        while (!result.run.ok() && !done) {
          result.run = Start(study);
          if (!result.run.ok()) std::this_thread::sleep_for(1ms);
        }
        if (done) break;
        for (int i = 0; i < kPages; ++i) result.values.push_back(1 + long(random() % 9));
        uint64_t at = 0;
        for (const std::string& bytes : Syncs(result.values)) {
          for (;;) {
            Answer a = Append(study.port, result.run, at, bytes);
            if (a.status == 200) {
              if (a.body != std::to_string(at + bytes.size()) + "\n") result.failure = "acknowledged " + a.body;
              break;
            }
            if (a.status != 0 && a.status != 503) {
              result.failure = "append refused: " + std::to_string(a.status) + " " + a.body;
              break;
            }
            ++retried;
            std::this_thread::sleep_for(1ms);  // the page's back-off, shortened
          }
          at += bytes.size();
          ++acknowledged;
          if (!result.failure.empty()) break;
        }
        if (!result.failure.empty() || done) {
          results[r] = result;
          return;
        }
        std::string there = study.box.read("data/" + result.run.name + ".txt");
        if (there != Whole(result.values)) result.failure = "the file differs: " + there;
        results[r] = result;
        if (!result.failure.empty()) return;
      }
    });
  std::mt19937 random(7);
  int kills = 0;
  for (; kills < kKills; ++kills) {
    long before = acknowledged;
    // Some load between kills, then a kill at a random moment.
    ASSERT_TRUE(qtest::eventually([&] { return acknowledged > before; }, 60s)) << "no progress";
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    server.process().signal(SIGKILL);
    server.process().wait();
    server.Start();
  }
  long before = acknowledged;
  ASSERT_TRUE(qtest::eventually([&] { return acknowledged > before + 50; }, 60s));
  done = true;
  for (std::thread& t : respondents) t.join();
  for (const Result& r : results) EXPECT_EQ(r.failure, "") << r.run.name;
  // Every file in the folder holds one run as the program writes it: a prefix of whole records.
  for (const auto& entry : fs::directory_iterator(study.box.path("data"))) {
    if (entry.path().extension() != ".txt") continue;
    std::string bytes = study.box.read("data/" + entry.path().filename().string());
    if (bytes.empty()) continue;
    size_t records = 0;
    std::vector<long> guessed;
    for (size_t i = 0; i < bytes.size(); ++i)
      if (bytes[i] == ' ' && i >= 6 && std::all_of(&bytes[i - 6], &bytes[i], ::isdigit))
        guessed.push_back(std::stol(bytes.substr(i - 6, 6)));
    records = guessed.size();
    EXPECT_EQ(bytes, Whole(guessed)) << entry.path();
    EXPECT_LE(records, size_t(kPages));
  }
  std::printf("kills survived: %d, appends acknowledged: %ld, sent again: %ld\n", kills, long(acknowledged),
              long(retried));
}

TEST(OnlineStudy, AFullDiskRefusesTheAppendAndKeepsTheLastWholeRecord) {
  Study study;
  fs::path flag = study.box.path("disk-full");
  Server server(study, {}, {{"LD_PRELOAD", QTEST_FULL_DISK_LIBRARY}, {"QTEST_DISK_FULL", flag.string()},
                            {"ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1:verify_asan_link_order=0"}});
  StudyRun run = Start(study), other = Start(study);
  ASSERT_TRUE(run.ok() && other.ok());
  std::vector<std::string> syncs = Syncs({1, 2, 3});
  ASSERT_EQ(Append(study.port, run, 0, syncs[0]).status, 200);
  study.box.write("disk-full", "");
  Answer full = Append(study.port, run, syncs[0].size(), syncs[1]);
  EXPECT_EQ(full.status, 507) << full.body;
  EXPECT_EQ(study.box.read("data/" + run.name + ".txt"), syncs[0]);
  fs::remove(flag);
  // The server goes on: the same append again, and the other runs.
  EXPECT_EQ(Append(study.port, run, syncs[0].size(), syncs[1]).status, 200);
  EXPECT_EQ(Append(study.port, other, 0, syncs[0]).status, 200);
  EXPECT_EQ(study.box.read("data/" + run.name + ".txt"), syncs[0] + syncs[1]);
}

// The file-size limit (ulimit -f, systemd's LimitFSIZE=) reached in the middle
// of an append: refused as a full disk is, the file cut back to its last whole
// record, and the server goes on; the limit is the server's, set by prlimit
// (util-linux). A question file of many pages, so that a run's file outgrows
// the limit while the server's log and its tokens do not.
TEST(OnlineStudy, TheFileSizeLimitRefusesTheAppendAsAFullDiskDoes) {
  if (std::string(QTEST_PRLIMIT).empty()) GTEST_SKIP() << "no prlimit (util-linux) on this machine";
  constexpr int kManyPages = 700, kLimit = 4096, kChunk = 9;
  Study study;
  study.box.write("q.txt", qtest::numeric_pages(kManyPages));
  Server server(study, {}, {}, {QTEST_PRLIMIT, "--fsize=" + std::to_string(kLimit), "--"});
  StudyRun run = Start(study), other = Start(study);
  ASSERT_TRUE(run.ok() && other.ok()) << server.process().err();
  std::vector<long> values(kManyPages);
  for (int i = 0; i < kManyPages; ++i) values[size_t(i)] = 1 + i % 9;
  std::vector<std::string> syncs = Syncs(values);
  // Appends of a few records each, as a page whose syncs were slow sends them.
  std::string kept, bytes;
  Answer refused;
  for (size_t i = 0; i < syncs.size() && refused.status == 0; i += kChunk) {
    bytes.clear();
    for (size_t j = i; j < std::min(syncs.size(), i + kChunk); ++j) bytes += syncs[j];
    Answer a = Append(study.port, run, kept.size(), bytes);
    if (a.status == 200) {
      kept += bytes;
      EXPECT_EQ(a.body, std::to_string(kept.size()) + "\n");
    } else {
      refused = a;
    }
  }
  EXPECT_EQ(refused.status, 507) << refused.body;
  EXPECT_NE(refused.body.find("File too large"), std::string::npos) << refused.body;
  EXPECT_LE(kept.size(), size_t(kLimit));
  EXPECT_GT(kept.size() + 7 * kChunk + 9, size_t(kLimit));  // it was the limit, not some other refusal
  EXPECT_EQ(study.box.read("data/" + run.name + ".txt"), kept);
  ASSERT_TRUE(server.process().running()) << "the server ended with " << server.process().wait();
  // The page's retry: refused again, the file as it was. The other runs go
  // on, and so does this one's end.
  EXPECT_EQ(Append(study.port, run, kept.size(), bytes).status, 507);
  EXPECT_EQ(Append(study.port, other, 0, syncs[0]).status, 200);
  EXPECT_EQ(Post(study.port, "/runs/" + run.name + "/end?status=16", "", run.token).status, 200);
  EXPECT_EQ(study.box.read("data/" + run.name + ".txt"), kept);
  EXPECT_EQ(study.box.read("data/" + other.name + ".txt"), syncs[0]);
}

TEST(OnlineStudy, TermStopsNewRunsAndExitsCleanly_HupReopensTheLog) {
  Study study;
  Server server(study, {"--log", "serve.log"});
  StudyRun run = Start(study);
  ASSERT_TRUE(run.ok());
  ASSERT_TRUE(qtest::eventually([&] { return study.box.read("serve.log").find("started") != std::string::npos; }));
  fs::rename(study.box.path("serve.log"), study.box.path("serve.log.1"));
  server.process().signal(SIGHUP);
  ASSERT_TRUE(qtest::eventually([&] {
    Start(study);
    return study.box.read("serve.log").find("started") != std::string::npos;
  }));
  EXPECT_EQ(Append(study.port, run, 0, Syncs({4})[0]).status, 200);
  server.process().signal(SIGTERM);
  EXPECT_EQ(server.process().wait(), 0);
  EXPECT_NE(study.box.read("serve.log").find("stopping"), std::string::npos);
}

// SIGTERM while an append is on its way: the server takes no new runs (nor
// connections), answers that append once it has arrived, and exits 0.
TEST(OnlineStudy, TermFinishesTheAppendInFlight) {
  Study study;
  Server server(study);
  StudyRun run = Start(study);
  ASSERT_TRUE(run.ok());
  std::string bytes = Syncs({3})[0];
  int fd = Connect(study.port);
  std::string head = "POST /runs/" + run.name + "?offset=0 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + run.token +
                     "\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n\r\n" + bytes.substr(0, 3);
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
  // The server holds it (the status request is the other connection).
  ASSERT_TRUE(qtest::eventually([&] {
    auto status = httplib::Client("127.0.0.1", study.port).Get("/status");
    return status && status->body.find("\"connections_open\": 2") != std::string::npos;
  }));
  server.process().signal(SIGTERM);
  ASSERT_TRUE(qtest::eventually([&] { return server.process().err().find("stopping") != std::string::npos; }));
  EXPECT_NE(Post(study.port, "/runs", study.Sha()).status, 201);
  ASSERT_EQ(::send(fd, bytes.data() + 3, bytes.size() - 3, MSG_NOSIGNAL), ssize_t(bytes.size() - 3));
  std::string answer = ReadToClose(fd);
  EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << answer;
  EXPECT_EQ(server.process().wait(), 0);
  EXPECT_EQ(study.box.read("data/" + run.name + ".txt"), bytes);
}

TEST(OnlineStudy, ADataFolderRemovedOrUnwritableIsAClearError) {
  Study study;
  {
    Server server(study);
    StudyRun run = Start(study);
    ASSERT_TRUE(run.ok());
    fs::remove_all(study.box.path("data"));
    Answer gone = Append(study.port, run, 0, Syncs({1})[0]);
    EXPECT_GE(gone.status, 400);
    EXPECT_NE(gone.status, 200);
    Answer start;
    EXPECT_FALSE(Start(study, &start).ok());
    EXPECT_EQ(start.status, 500);
    EXPECT_NE(start.body.find("removed"), std::string::npos) << start.body;
  }
  qtest::Outcome missing = qtest::run(qtest::tool_binary("qsurvey-serve"), {"q.txt", "data", "--web", "web"},
                                      study.box.dir());
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("cannot open data folder data"), std::string::npos) << missing.err;
}


// The operator's counter `key` in /status, or -1.
long StatusValue(int port, const std::string& key) {
  auto r = httplib::Client("127.0.0.1", port).Get("/status");
  if (!r) return -1;
  size_t at = r->body.find("\"" + key + "\": ");
  return at == std::string::npos ? -1 : std::stol(r->body.substr(at + key.size() + 4));
}

// A run started for a respondent at `address`, as the proxy on this machine tells it.
Answer StartAs(const Study& study, const std::string& address, StudyRun* run = nullptr) {
  httplib::Client c("127.0.0.1", study.port);
  auto r = c.Post("/runs", {{"X-Forwarded-For", address}}, study.Sha(), "text/plain");
  if (!r) return {};
  if (run && r->status == 201) {
    size_t nl = r->body.find('\n');
    *run = {r->body.substr(0, nl), r->body.substr(nl + 1, 32)};
  }
  return {r->status, r->body, r->headers};
}

Answer EndWith(const Study& study, const StudyRun& run, const std::string& status) {
  return Post(study.port, "/runs/" + run.name + "/end?status=" + status, "", run.token);
}

Answer Record(const Study& study, const StudyRun& run, uint64_t offset, const std::string& lines) {
  return Post(study.port, "/runs/" + run.name + "/recording?offset=" + std::to_string(offset), lines, run.token);
}

// Runs started from many threads while the sweep of idle runs goes on all the
// time: none is taken for idle, every one appends and ends, and the count of
// open runs is exact at every step.
TEST(OnlineStudy, RunsStartedWhileTheSweepRunsAreNeverLost) {
  constexpr int kThreads = 8, kRuns = 40;
  Study study;
  Server server(study, {"--runs-per-minute", "100000", "--runs-burst", "100000", "--max-open-runs-per-address", "100000"},
                {{"QSURVEY_SERVE_SWEEP_MS", "0"}});
  std::vector<std::string> syncs = Syncs({1, 2, 3});
  std::vector<std::vector<StudyRun>> started(kThreads);
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRuns && failures[size_t(t)].empty(); ++i) {
        Answer a;
        StudyRun run = Start(study, &a);
        if (!run.ok()) failures[size_t(t)] = "start: " + std::to_string(a.status) + " " + a.body;
        else if (Answer b = Append(study.port, run, 0, syncs[0]); b.status != 200)
          failures[size_t(t)] = run.name + ": first append " + std::to_string(b.status) + " " + b.body;
        else started[size_t(t)].push_back(run);
      }
    });
  for (std::thread& t : threads) t.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
  EXPECT_EQ(StatusValue(study.port, "runs_open"), kThreads * kRuns);
  // Half of them end; the rest go on.
  long open = kThreads * kRuns;
  for (int t = 0; t < kThreads; ++t)
    for (size_t i = 0; i < started[size_t(t)].size(); ++i) {
      const StudyRun& run = started[size_t(t)][i];
      if (i % 2 == 0) {
        EXPECT_EQ(EndWith(study, run, "0").status, 200);
        --open;
      } else {
        EXPECT_EQ(Append(study.port, run, syncs[0].size(), syncs[1]).status, 200) << run.name;
      }
    }
  EXPECT_EQ(StatusValue(study.port, "runs_open"), open);
  std::string log = server.process().err();
  EXPECT_EQ(log.find("idle too long"), std::string::npos) << log.substr(0, 2000);
  EXPECT_EQ(log.find("wrote nothing"), std::string::npos);
  // A restart takes up exactly the runs still open.
  server.process().signal(SIGTERM);
  ASSERT_EQ(server.process().wait(), 0);
  server.Start();
  EXPECT_EQ(StatusValue(study.port, "runs_open"), open);
  EXPECT_EQ(StatusValue(study.port, "runs_started"), kThreads * kRuns);
}

// A run that has written nothing within --forget-unstarted is no run: its
// token and its empty files go, and its slot is free; a run that has written
// stays for the day.
TEST(OnlineStudy, ARunThatWritesNothingIsForgottenAndItsEmptyFilesGo) {
  Study study;
  Server server(study, {"--forget-unstarted", "1"}, {{"QSURVEY_SERVE_SWEEP_MS", "100"}});
  StudyRun written = Start(study), empty = Start(study);
  ASSERT_TRUE(written.ok() && empty.ok());
  std::vector<std::string> syncs = Syncs({1, 2});
  ASSERT_EQ(Append(study.port, written, 0, syncs[0]).status, 200);
  EXPECT_TRUE(qtest::eventually([&] { return StatusValue(study.port, "runs_open") == 1; }, 10s));
  EXPECT_FALSE(fs::exists(study.box.path("data/" + empty.name + ".txt")));
  EXPECT_FALSE(fs::exists(study.box.path("data/" + empty.name + ".session")));
  EXPECT_FALSE(fs::exists(study.box.path("data/.runs/" + empty.name)));
  EXPECT_EQ(Append(study.port, empty, 0, syncs[0]).status, 404);
  EXPECT_EQ(Append(study.port, written, syncs[0].size(), syncs[1]).status, 200);
  EXPECT_NE(server.process().err().find("run " + empty.name + " wrote nothing"), std::string::npos);
}

// More open runs than the descriptors allow for their files: the least
// recently written are closed and opened again at their next append, and
// every append lands where it belongs.
TEST(OnlineStudy, ManyOpenRunsShareTheDescriptorsTheyMayTake) {
  if (std::string(QTEST_PRLIMIT).empty()) GTEST_SKIP() << "no prlimit (util-linux) on this machine";
  constexpr int kRuns = 60;  // 256 descriptors: 64 for the runs' files, room for 32 runs
  Study study;
  Server server(study, {"--runs-burst", "100", "--runs-per-minute", "100"}, {},
                {QTEST_PRLIMIT, "--nofile=256:256", "--"});
  std::vector<StudyRun> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.push_back(Start(study));
    ASSERT_TRUE(runs.back().ok()) << i;
  }
  std::vector<long> values = {1, 2, 3};
  std::vector<std::string> syncs = Syncs(values);
  uint64_t at = 0, recorded = 0;
  for (size_t page = 0; page < syncs.size(); ++page) {
    std::string lines = page == 0 ? "adapter vga\nkey 1\n" : "key 2\n";
    for (const StudyRun& run : runs) {
      ASSERT_EQ(Append(study.port, run, at, syncs[page]).status, 200) << run.name;
      ASSERT_EQ(Record(study, run, recorded, lines).status, 200) << run.name;
    }
    at += syncs[page].size(), recorded += lines.size();
  }
  for (const StudyRun& run : runs) {
    EXPECT_EQ(study.box.read("data/" + run.name + ".txt"), Whole(values));
    EXPECT_EQ(study.box.read("data/" + run.name + ".session"), "adapter vga\nkey 1\nkey 2\nkey 2\n");
  }
}

// Open runs per address (an IPv6 address's /64), starts rated over any
// minute with a burst, trusted ranges exempt; the refusals say when to try again.
TEST(OnlineStudy, OpenRunsAreCappedPerAddressAndStartsRatedOverAnyMinute) {
  Study study;
  Server server(study, {"--proxy", "--max-open-runs-per-address", "2", "--runs-per-minute", "60", "--runs-burst", "3",
                        "--trust-address", "198.51.100.0/24", "--trust-address", "2001:db8:ff::/48"});
  StudyRun first, run;
  EXPECT_EQ(StartAs(study, "192.0.2.1", &first).status, 201);
  EXPECT_EQ(StartAs(study, "192.0.2.1").status, 201);
  Answer capped = StartAs(study, "192.0.2.1");
  EXPECT_EQ(capped.status, 429) << capped.body;
  EXPECT_NE(capped.body.find("open from this address"), std::string::npos) << capped.body;
  EXPECT_FALSE(capped.headers.find("Retry-After") == capped.headers.end());
  EXPECT_EQ(StartAs(study, "192.0.2.2").status, 201) << "another address has slots of its own";
  EXPECT_EQ(StartAs(study, "::ffff:192.0.2.2").status, 201) << "the same address, written as IPv6 writes it";
  EXPECT_EQ(StartAs(study, "192.0.2.2").status, 429);
  // One /64 is one client, whichever of its addresses it takes.
  EXPECT_EQ(StartAs(study, "2001:db8:1:2::1").status, 201);
  EXPECT_EQ(StartAs(study, "2001:db8:1:2:ffff:ffff:ffff:fffe").status, 201);
  EXPECT_EQ(StartAs(study, "2001:db8:1:2::abcd").status, 429);
  EXPECT_EQ(StartAs(study, "2001:db8:1:3::1").status, 201);
  // An end frees its slot.
  EXPECT_EQ(EndWith(study, first, "0").status, 200);
  EXPECT_EQ(StartAs(study, "192.0.2.1").status, 201);
  // Trusted ranges: no cap of their own, ten times the burst.
  for (const char* trusted : {"198.51.100.7", "2001:db8:ff:1::5"})
    for (int i = 0; i < 12; ++i) EXPECT_EQ(StartAs(study, trusted).status, 201) << trusted << " " << i;
  // The rate: three at once, then one a second, whatever the clock's minute.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(StartAs(study, "203.0.113.5", &run).status, 201) << i;
    ASSERT_EQ(EndWith(study, run, "0").status, 200);
  }
  Answer rated = StartAs(study, "203.0.113.5");
  EXPECT_EQ(rated.status, 429);
  EXPECT_NE(rated.body.find("too many runs started"), std::string::npos) << rated.body;
  auto retry = rated.headers.find("Retry-After");
  ASSERT_FALSE(retry == rated.headers.end());
  EXPECT_EQ(retry->second, "1");
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(StartAs(study, "203.0.113.5").status, 201);
  EXPECT_EQ(StartAs(study, "203.0.113.5").status, 429);
}

// Below the free space kept for answers: data appends go on, recordings and
// new runs are refused with 507, and /status shows both disks.
TEST(OnlineStudy, BelowTheFreeSpaceKeptAnswersGoOnWithoutRecordingsOrNewRuns) {
  Study study;
  auto server = std::make_unique<Server>(study);
  StudyRun run = Start(study);
  ASSERT_TRUE(run.ok());
  ASSERT_EQ(Record(study, run, 0, "adapter vga\n").status, 200);
  server->process().signal(SIGTERM);
  ASSERT_EQ(server->process().wait(), 0);
  server = std::make_unique<Server>(study, std::vector<std::string>{"--keep-free", "9223372036854775807"});
  std::vector<std::string> syncs = Syncs({4, 5});
  EXPECT_EQ(Append(study.port, run, 0, syncs[0]).status, 200);
  Answer recording = Record(study, run, 12, "wait 10\n");
  EXPECT_EQ(recording.status, 507) << recording.body;
  EXPECT_EQ(study.box.read("data/" + run.name + ".session"), "adapter vga\n");
  EXPECT_EQ(Append(study.port, run, syncs[0].size(), syncs[1]).status, 200);
  EXPECT_EQ(study.box.read("data/" + run.name + ".txt"), syncs[0] + syncs[1]);
  Answer start;
  EXPECT_FALSE(Start(study, &start).ok());
  EXPECT_EQ(start.status, 507) << start.body;
  EXPECT_GT(StatusValue(study.port, "disk_free_bytes"), 0);
  EXPECT_GT(StatusValue(study.port, "recordings_disk_free_bytes"), 0);
}

// How runs ended, counted from their NAME.end files, across restarts; an end
// takes only a status the program ends with.
TEST(OnlineStudy, TheRunsInTheFolderAreCountedAcrossRestarts) {
  Study study;
  auto server = std::make_unique<Server>(study);
  std::vector<long> all(kPages, 3);
  StudyRun complete = Start(study), escaped = Start(study), failed = Start(study), open = Start(study);
  ASSERT_TRUE(complete.ok() && escaped.ok() && failed.ok() && open.ok());
  ASSERT_EQ(Append(study.port, complete, 0, Whole(all)).status, 200);
  for (const StudyRun* r : {&escaped, &failed, &open}) ASSERT_EQ(Append(study.port, *r, 0, Syncs({7})[0]).status, 200);
  for (const char* status : {"999", "1", "-1", "x", "", "0016"})
    EXPECT_EQ(EndWith(study, escaped, status).status, 400) << status;
  EXPECT_EQ(EndWith(study, complete, "0").status, 200);
  EXPECT_EQ(EndWith(study, escaped, "0&how=escape").status, 200);
  EXPECT_EQ(EndWith(study, failed, "16").status, 200);
  auto end_of = [&](const StudyRun& r) {
    std::string end = study.box.read("data/" + r.name + ".end");
    return end.substr(0, end.find("recording="));
  };
  EXPECT_EQ(end_of(complete), "status=0\nended=complete\n");
  EXPECT_EQ(end_of(escaped), "status=0\nended=escape\n");
  EXPECT_EQ(end_of(failed), "status=16\nended=failed\n");
  EXPECT_FALSE(fs::exists(study.box.path("data/" + open.name + ".end")));
  struct stat st {};
  ASSERT_EQ(::stat(study.box.path("data/" + complete.name + ".end").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (int restart = 0; restart < 2; ++restart) {
    EXPECT_EQ(StatusValue(study.port, "runs_started"), 4) << restart;
    EXPECT_EQ(StatusValue(study.port, "runs_ended"), 3);
    EXPECT_EQ(StatusValue(study.port, "runs_complete"), 1);
    EXPECT_EQ(StatusValue(study.port, "runs_ended_early"), 2);
    EXPECT_EQ(StatusValue(study.port, "runs_not_ended"), 1);
    EXPECT_EQ(StatusValue(study.port, "runs_open"), 1);
    server->process().signal(SIGTERM);
    ASSERT_EQ(server->process().wait(), 0);
    server = std::make_unique<Server>(study);
  }
}

// The recording takes only what the page's recorder writes; every other
// line is refused with 400 and the file stays as it was.
TEST(OnlineStudy, ARecordingTakesOnlyWhatThePageRecords) {
  Study study;
  Server server(study);
  StudyRun run = Start(study);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(Record(study, run, 0, "wait 10\n").status, 400) << "an input before the adapter line";
  std::string head = "# qsurvey recording: a session script; replay it with QSURVEY_SCRIPT\n"
                     "# questions: /Fragebogen \xc3\xbc.txt\n"
                     "adapter vga\n";
  ASSERT_EQ(Record(study, run, 0, head).status, 200);
  std::string data = Syncs({5})[0];
  ASSERT_EQ(Append(study.port, run, 0, data).status, 200);
  std::string lines = head + "wait 52\npress left  # 2027-01-04T18:15:26.009Z\nrelease left\ncheck 2\nmove -157 0\n"
                             "goto 320 300\nkey 5\nkey Enter\nkey #0\nkey #59\ntype 123\n# a comment\n";
  ASSERT_EQ(Record(study, run, head.size(), lines.substr(head.size())).status, 200);
  struct Case {
    const char* what;
    std::string line;
  } cases[] = {
      {"a picture", "snap page.png\n"},
      {"a picture anywhere", "shot /tmp/x.png\n"},
      {"a picture at the end", "last ../../etc/cron.d/x\n"},
      {"no drivers", "drivers missing\n"},
      {"no mouse", "mouse none\n"},
      {"a second adapter", "adapter vga\n"},
      {"another adapter", "adapter cga\n"},
      {"a data limit not the data file's", "data 0 ENOSPC\n"},
      {"a data limit without its reason", "data " + std::to_string(data.size()) + "\n"},
      {"a terminal escape", "wait 10\x1b[2J\n"},
      {"a terminal escape in a comment", "# \x1b]0;owned\x07\n"},
      {"an 8-bit escape in a comment", "# \xc2\x9b" "2J\n"},
      {"a broken UTF-8 comment", "# \xc3\n"},
      {"a tab", "press\tleft\n"},
      {"a carriage return", "press left\r\n"},
      {"an empty line", "\n"},
      {"no line end", "press left"},
      {"a zero byte", std::string("press left\0\n", 12)},
      {"DEL", "key \x7f\n"},
      {"an unknown command", "format c:\n"},
      {"a bad argument", "wait -5\n"},
      {"a good line, then a bad one", "wait 5\nsnap x.png\n"},
  };
  for (const Case& c : cases) {
    Answer a = Record(study, run, lines.size(), c.line);
    EXPECT_EQ(a.status, 400) << c.what << ": " << a.body;
    EXPECT_EQ(study.box.read("data/" + run.name + ".session"), lines) << c.what;
  }
  // The one data line the recorder writes when the data file failed: the
  // bytes the server holds, and its reason; once.
  std::string failed = "data " + std::to_string(data.size()) + " EIO\nwait 1\nkey Enter\nbreak 16\n";
  EXPECT_EQ(Record(study, run, lines.size(), failed).status, 200);
  lines += failed;
  EXPECT_EQ(Record(study, run, lines.size(), "data " + std::to_string(data.size()) + " EIO\n").status, 400);
  EXPECT_EQ(study.box.read("data/" + run.name + ".session"), lines);
}

// At its end a run's recording is replayed by the qsurvey program and
// compared with its data file: an honest one matches, one that replays to
// other answers than the data file holds differs, and the operator hears of it.
TEST(OnlineStudy, ARecordingThatReplaysToOtherDataIsNoticed) {
  Study study;
  Server server(study);
  std::vector<long> values;
  std::string keys = "adapter vga\n";
  for (int i = 0; i < kPages; ++i) {
    values.push_back(1 + i % 9);
    keys += "wait 200\nkey " + std::to_string(1 + i % 9) + "\nwait 100\nkey Enter\n";
  }
  std::string tampered = keys;
  tampered.replace(tampered.find("key 4"), 5, "key 6");
  StudyRun honest = Start(study), other = Start(study), altered = Start(study);
  ASSERT_TRUE(honest.ok() && other.ok() && altered.ok());
  for (const auto& [run, recording] : {std::pair{honest, keys}, std::pair{other, tampered}, std::pair{altered, keys}}) {
    ASSERT_EQ(Record(study, run, 0, recording).status, 200);
    ASSERT_EQ(Append(study.port, run, 0, Whole(values)).status, 200);
    // A recording changed on the disk behind the server's back, with a line
    // that would have the replay write a picture where it says.
    fs::path written = study.box.path("snapped.png");
    if (run.name == altered.name) study.box.write("data/" + run.name + ".session", "snap " + written.string() + "\n" + keys);
    ASSERT_EQ(EndWith(study, run, "0").status, 200);
  }
  auto recording_of = [&](const StudyRun& r) {
    std::string end = study.box.read("data/" + r.name + ".end");
    size_t at = end.find("recording=");
    return at == std::string::npos ? std::string() : end.substr(at);
  };
  ASSERT_TRUE(qtest::eventually([&] {
    return !recording_of(honest).empty() && !recording_of(other).empty() && !recording_of(altered).empty();
  }, 60s)) << server.process().err();
  EXPECT_EQ(recording_of(honest), "recording=matches\n") << server.process().err();
  EXPECT_EQ(recording_of(other), "recording=differs\n");
  EXPECT_EQ(recording_of(altered), "recording=differs\n");
  EXPECT_FALSE(fs::exists(study.box.path("snapped.png"))) << "an altered recording is not replayed";
  EXPECT_NE(server.process().err().find("run " + altered.name + ": its recording holds a line the page's recorder"),
            std::string::npos);
  EXPECT_EQ(study.box.read("data/" + honest.name + ".end"), "status=0\nended=complete\nrecording=matches\n");
  EXPECT_EQ(StatusValue(study.port, "recordings_differ"), 2);
  std::string log = server.process().err();
  EXPECT_NE(log.find("run " + other.name + ": its recording replays to other data"), std::string::npos) << log;
  // Nothing of the replays is left; the runs' files are as they were.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(study.box.path("data/.runs"))) left.push_back(e.path().filename());
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_EQ(study.box.read("data/" + other.name + ".session"), tampered);
  EXPECT_EQ(study.box.read("data/" + other.name + ".txt"), Whole(values));
}

// --- A study on a recruitment panel -------------------------------------------

const std::vector<std::string> kPanel = {
    "--link-fields", "PROLIFIC_PID,STUDY_ID,SESSION_ID", "--once-per", "PROLIFIC_PID",
    "--done-url", "https://app.example.org/submissions/complete?cc=C0DE&pid={PROLIFIC_PID}",
    "--quit-url", "https://app.example.org/returned?s={SESSION_ID}"};

// A start from the link with this query string, sent as it stands.
StudyRun StartFrom(const Study& study, const std::string& query, Answer* answer = nullptr) {
  httplib::Client c("127.0.0.1", study.port);
  c.set_url_encode(false);
  auto r = c.Post(("/runs?" + query).c_str(), study.Sha(), "application/octet-stream");
  Answer a = r ? Answer{r->status, r->body, r->headers} : Answer{};
  if (answer) *answer = a;
  if (a.status != 201) return {};
  size_t nl = a.body.find('\n');
  return {a.body.substr(0, nl), a.body.substr(nl + 1, 32)};
}

Answer EndRun(const Study& study, const StudyRun& run, const std::string& query) {
  return Post(study.port, "/runs/" + run.name + "/end?" + query, "", run.token);
}

// Every answer page answered: the run's whole file, synced as the page syncs it.
void AnswerAll(const Study& study, const StudyRun& run, int pages = kPages) {
  uint64_t at = 0;
  for (const std::string& bytes : Syncs(std::vector<long>(size_t(pages), 3))) {
    ASSERT_EQ(Append(study.port, run, at, bytes).status, 200);
    at += bytes.size();
  }
}

// The link as a panel opens it: the kept fields in NAME.fields, in the order
// of --link-fields, the owner's alone, written before the run is answered;
// every other field dropped; a value that is not printable text of at most
// 256 bytes refused with its reason, and none echoed or written anywhere.
TEST(PanelStudy, TheLinksFieldsAreKeptAndHostileOnesRefused) {
  Study study;
  Server server(study, kPanel);
  const std::string longest(256, 'x');
  struct Case {
    const char* what;
    std::string query;
    int status;
    std::string fields;  // NAME.fields, for a run started
  } cases[] = {
      {"the panel's three ids and one more", "PROLIFIC_PID=pid-alpha&STUDY_ID=st-1&SESSION_ID=se-1&utm_source=x", 201,
       "PROLIFIC_PID=pid-alpha\nSTUDY_ID=st-1\nSESSION_ID=se-1\n"},
      {"another order, one missing", "SESSION_ID=se-2&PROLIFIC_PID=pid-beta", 201, "PROLIFIC_PID=pid-beta\nSESSION_ID=se-2\n"},
      {"256 bytes", "PROLIFIC_PID=" + longest, 201, "PROLIFIC_PID=" + longest + "\n"},
      {"markup, kept as text", "PROLIFIC_PID=%3Cscript%3Ealert(1)%3C%2Fscript%3E", 201,
       "PROLIFIC_PID=<script>alert(1)</script>\n"},
      {"a path, kept as text", "PROLIFIC_PID=..%2F..%2Fetc%2Fpasswd", 201, "PROLIFIC_PID=../../etc/passwd\n"},
      {"UTF-8 and a blank", "PROLIFIC_PID=%C3%A9t%C3%A9+2", 201, "PROLIFIC_PID=\xc3\xa9t\xc3\xa9 2\n"},
      {"other fields malformed or long, dropped", "x=%ZZ&PROLIFIC_PID=pid-gamma&y=" + std::string(4000, 'y'), 201,
       "PROLIFIC_PID=pid-gamma\n"},
      {"257 bytes", "PROLIFIC_PID=" + longest + "x", 400, ""},
      {"10 KB, more than a request line may hold", "PROLIFIC_PID=" + std::string(10240, 'z'), 414, ""},
      {"a line end", "PROLIFIC_PID=a%0Ab", 400, ""},
      {"a carriage return", "PROLIFIC_PID=a%0Db", 400, ""},
      {"a zero byte", "PROLIFIC_PID=a%00", 400, ""},
      {"a tab", "PROLIFIC_PID=a%09b", 400, ""},
      {"DEL", "PROLIFIC_PID=a%7F", 400, ""},
      {"a C1 control", "PROLIFIC_PID=a%C2%85", 400, ""},
      {"a line separator", "PROLIFIC_PID=a%E2%80%A8", 400, ""},
      {"not UTF-8", "PROLIFIC_PID=%FF%FE", 400, ""},
      {"an overlong form", "PROLIFIC_PID=%C0%AF", 400, ""},
      {"a surrogate", "PROLIFIC_PID=%ED%A0%80", 400, ""},
      {"a torn escape", "PROLIFIC_PID=ab%4", 400, ""},
      {"a kept field twice", "PROLIFIC_PID=a&PROLIFIC_PID=b", 400, ""},
      {"an empty value of the once-per field", "PROLIFIC_PID=&STUDY_ID=s", 400, ""},
      {"without the once-per field", "STUDY_ID=s&SESSION_ID=t", 400, ""},
      {"no query at all", "", 400, ""},
  };
  std::set<std::string> refusals;
  for (const Case& c : cases) {
    Answer a;
    StudyRun run = StartFrom(study, c.query, &a);
    EXPECT_EQ(a.status, c.status) << c.what << ": " << a.body;
    if (c.status != 201) {
      refusals.insert(a.body);
      EXPECT_EQ(a.body.find('<'), std::string::npos) << c.what << ": " << a.body;
      continue;
    }
    std::string file = "data/" + run.name + ".fields";
    EXPECT_EQ(study.box.read(file), c.fields) << c.what;
    struct stat st {};
    ASSERT_EQ(::stat(study.box.path(file).c_str(), &st), 0) << c.what;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
  }
  // What the page shows says what is wrong with the link.
  std::string all;
  for (const std::string& r : refusals) all += r;
  EXPECT_NE(all.find("longer than 256 bytes"), std::string::npos) << all;
  EXPECT_NE(all.find("not printable text"), std::string::npos) << all;
  EXPECT_NE(all.find("incomplete"), std::string::npos) << all;
  EXPECT_NE(all.find("twice"), std::string::npos) << all;
  // No file outside the data folder, nothing but runs' files in it, no value in the log.
  EXPECT_FALSE(fs::exists(study.box.path("etc")));
  for (const auto& e : fs::directory_iterator(study.box.path("data"))) {
    std::string ext = e.path().extension().string();
    EXPECT_TRUE(ext == ".txt" || ext == ".session" || ext == ".fields" || e.path().filename() == ".runs") << e.path();
  }
  std::string log = server.process().err();
  for (const char* value : {"pid-alpha", "st-1", "se-1", "script", "passwd", "utm_source"})
    EXPECT_EQ(log.find(value), std::string::npos) << value << " in the log:\n" << log;
  // Without --link-fields no field is kept, whatever the link holds.
  Study plain;
  Server unkept(plain);
  StudyRun run = StartFrom(plain, "PROLIFIC_PID=pid-alpha");
  ASSERT_TRUE(run.ok());
  EXPECT_FALSE(plain.box.exists("data/" + run.name + ".fields"));
}

// One run per participant, each run's end judged from its data, kept in
// NAME.end and answered with where the respondent goes; all of it read back
// from the data folder by a server started again.
TEST(PanelStudy, OneRunPerParticipantEndedAsTheDataSayAndSentOn) {
  Study study;
  auto server = std::make_unique<Server>(study, kPanel);
  StudyRun alpha = StartFrom(study, "PROLIFIC_PID=pid+alpha%2F%26&SESSION_ID=se-1");
  ASSERT_TRUE(alpha.ok());
  Answer again;
  EXPECT_FALSE(StartFrom(study, "PROLIFIC_PID=pid+alpha%2F%26", &again).ok());
  EXPECT_EQ(again.status, 409);
  EXPECT_NE(again.body.find("already open in another tab or window"), std::string::npos) << again.body;
  AnswerAll(study, alpha);

  EXPECT_EQ(EndRun(study, alpha, "status=0&how=finished").status, 400);
  Answer ended = EndRun(study, alpha, "status=0&how=complete");
  EXPECT_EQ(ended.status, 200);
  EXPECT_EQ(ended.body, "complete\nhttps://app.example.org/submissions/complete?cc=C0DE&pid=pid%20alpha%2F%26\n");
  EXPECT_EQ(EndRun(study, alpha, "status=0&how=complete").body, ended.body) << "a retried end, answered alike";
  EXPECT_EQ(study.box.read("data/" + alpha.name + ".end"), "status=0\nended=complete\n");
  EXPECT_FALSE(StartFrom(study, "PROLIFIC_PID=pid+alpha%2F%26", &again).ok());
  EXPECT_EQ(again.status, 403);
  EXPECT_NE(again.body.find("already taken part"), std::string::npos) << again.body;

  // How the others end: the page's word, held to the data.
  struct Case {
    const char* id;
    int answered;
    std::string end, body, file;
  } cases[] = {
      {"e1", kPages, "status=0&how=escape", "escape\nhttps://app.example.org/returned?s=se-e1\n", "status=0\nended=escape\n"},
      {"e2", 3, "status=0&how=escape", "escape\nhttps://app.example.org/returned?s=se-e2\n", "status=0\nended=escape\n"},
      {"c1", 3, "status=0&how=complete", "early\n", "status=0\nended=early\n"},
      {"c2", kPages, "status=16&how=complete", "failed\n", "status=16\nended=failed\n"},
      {"f1", 2, "status=16&how=failed", "failed\n", "status=16\nended=failed\n"},
      {"f2", kPages, "status=0&how=failed", "failed\n", "status=0\nended=failed\n"},
      {"n1", kPages, "status=0", "complete\nhttps://app.example.org/submissions/complete?cc=C0DE&pid=n1\n",
       "status=0\nended=complete\n"},
      {"n2", 0, "status=0", "early\n", "status=0\nended=early\n"},
  };
  for (const Case& c : cases) {
    StudyRun run = StartFrom(study, std::string("PROLIFIC_PID=") + c.id + "&SESSION_ID=se-" + c.id);
    ASSERT_TRUE(run.ok()) << c.id;
    AnswerAll(study, run, c.answered);
    Answer a = EndRun(study, run, c.end);
    EXPECT_EQ(a.status, 200) << c.id;
    EXPECT_EQ(a.body, c.body) << c.id;
    EXPECT_EQ(study.box.read("data/" + run.name + ".end"), c.file) << c.id;
    struct stat st {};
    ASSERT_EQ(::stat(study.box.path("data/" + run.name + ".end").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.id;
  }
  StudyRun open = StartFrom(study, "PROLIFIC_PID=still-open");
  ASSERT_TRUE(open.ok());
  auto status = httplib::Client("127.0.0.1", study.port).Get("/status");
  ASSERT_TRUE(status);
  EXPECT_NE(status->body.find("\"runs_complete\": 2, \"runs_ended_early\": 7, \"runs_not_ended\": 1"),
            std::string::npos) << status->body;
  EXPECT_NE(status->body.find("\"runs_started\": 10"), std::string::npos) << "the old keys stay: " << status->body;

  // Started again, the server knows it all from the data folder.
  server->process().signal(SIGTERM);
  ASSERT_EQ(server->process().wait(), 0);
  server = std::make_unique<Server>(study, kPanel);
  EXPECT_EQ(StartFrom(study, "PROLIFIC_PID=pid+alpha%2F%26", &again).ok(), false);
  EXPECT_EQ(again.status, 403);
  EXPECT_EQ(StartFrom(study, "PROLIFIC_PID=e2", &again).ok(), false);
  EXPECT_EQ(again.status, 403) << "a run ended early is a part taken";
  EXPECT_EQ(StartFrom(study, "PROLIFIC_PID=still-open", &again).ok(), false);
  EXPECT_EQ(again.status, 409);
  status = httplib::Client("127.0.0.1", study.port).Get("/status");
  ASSERT_TRUE(status);
  EXPECT_NE(status->body.find("\"runs_complete\": 2, \"runs_ended_early\": 7, \"runs_not_ended\": 1"),
            std::string::npos) << status->body;
  // The open one ends; the participant has then taken part.
  AnswerAll(study, open);
  EXPECT_EQ(EndRun(study, open, "status=0&how=complete").body.substr(0, 9), "complete\n");
  EXPECT_EQ(StartFrom(study, "PROLIFIC_PID=still-open", &again).ok(), false);
  EXPECT_EQ(again.status, 403);
  EXPECT_TRUE(StartFrom(study, "PROLIFIC_PID=someone-new").ok());
}

// The study closes once N runs are complete, also across a restart; runs
// ended early do not count.
TEST(PanelStudy, AFullStudyTakesNoNewRuns) {
  Study study;
  std::vector<std::string> options = {"--max-complete", "2"};
  auto server = std::make_unique<Server>(study, options);
  StudyRun a = Start(study), b = Start(study), c = Start(study);
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  AnswerAll(study, a);
  EXPECT_EQ(EndRun(study, a, "status=0&how=complete").body, "complete\n");
  EXPECT_EQ(EndRun(study, b, "status=0&how=escape").body, "escape\n");
  EXPECT_TRUE(Start(study).ok());
  AnswerAll(study, c);
  EXPECT_EQ(EndRun(study, c, "status=0&how=complete").body, "complete\n");
  Answer full;
  EXPECT_FALSE(Start(study, &full).ok());
  EXPECT_EQ(full.status, 403);
  EXPECT_NE(full.body.find("This study is full"), std::string::npos) << full.body;
  server->process().signal(SIGTERM);
  ASSERT_EQ(server->process().wait(), 0);
  server = std::make_unique<Server>(study, options);
  EXPECT_FALSE(Start(study, &full).ok());
  EXPECT_EQ(full.status, 403);
  auto status = httplib::Client("127.0.0.1", study.port).Get("/status");
  ASSERT_TRUE(status);
  EXPECT_NE(status->body.find("\"runs_complete\": 2, \"runs_ended_early\": 1, \"runs_not_ended\": 1, "
                              "\"max_complete\": 2"), std::string::npos) << status->body;
}

// A participant whose page never began (no byte in --forget-unstarted) has
// not taken part: the run, its files and its fields go, and the same link
// starts a run again.
TEST(PanelStudy, ARunNeverStartedLeavesTheParticipantFree) {
  Study study;
  std::vector<std::string> options = kPanel;
  options.insert(options.end(), {"--forget-unstarted", "1"});
  Server server(study, options, {{"QSURVEY_SERVE_SWEEP_MS", "100"}});
  StudyRun idle = StartFrom(study, "PROLIFIC_PID=pid-idle");
  ASSERT_TRUE(idle.ok());
  ASSERT_TRUE(fs::exists(study.box.path("data/" + idle.name + ".fields")));
  Answer twin;
  EXPECT_FALSE(StartFrom(study, "PROLIFIC_PID=pid-idle", &twin).ok());
  EXPECT_EQ(twin.status, 409) << "open in another tab, while it may still begin";
  ASSERT_TRUE(qtest::eventually([&] { return !fs::exists(study.box.path("data/" + idle.name + ".txt")); }, 10s));
  EXPECT_FALSE(fs::exists(study.box.path("data/" + idle.name + ".fields")));
  StudyRun again = StartFrom(study, "PROLIFIC_PID=pid-idle");
  EXPECT_TRUE(again.ok());
  EXPECT_EQ(StatusValue(study.port, "runs_not_ended"), 1);
}

// What the operator can get wrong is said at start-up, in one line.
TEST(PanelStudy, ItsOptionsAreCheckedAtStartUp) {
  Study study;
  struct Case {
    std::vector<std::string> options;
    const char* says;
  } cases[] = {
      {{"--link-fields", "A,,B"}, "--link-fields wants"},
      {{"--link-fields", "A,B c"}, "--link-fields wants"},
      {{"--link-fields", "A,A"}, "named twice"},
      {{"--link-fields", "A", "--once-per", "B"}, "--once-per B is not one of --link-fields"},
      {{"--link-fields", "A", "--done-url", "javascript:alert(1)"}, "--done-url wants an address beginning with https://"},
      {{"--link-fields", "A", "--done-url", "https://x.org/?a={B}"}, "{B} is not one of --link-fields"},
      {{"--link-fields", "A", "--quit-url", "https://x.org/?a={A"}, "--quit-url wants braces"},
      {{"--max-complete", "0"}, "--max-complete wants a whole number"},
      {{"--welcome", "missing.txt"}, "cannot read welcome file missing.txt"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"q.txt", "data", "--web", "web", "--listen", "127.0.0.1:0"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    qtest::Outcome o = qtest::run(qtest::tool_binary("qsurvey-serve"), args, study.box.dir());
    EXPECT_EQ(o.status, 2) << c.says;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
  }
}

// The welcome text as the cover gets it: plain text escaped; a fragment cut
// down to harmless elements, links to http(s) and mailto only.
TEST(PanelStudy, TheWelcomeIsMadeSafe) {
  Study study;
  struct Case {
    const char* file;
    std::string text, cover;
  } cases[] = {
      {"welcome.txt", "Consent <b>&</b>\n\nSecond para\nline", "<p>Consent &lt;b&gt;&amp;&lt;/b&gt;</p><p>Second para<br>line</p>"},
      {"welcome.html", "<h2 class=x onclick=\"alert(1)\">Hi</h2><p>Read &amp; agree</p>", "<h2>Hi</h2><p>Read &amp; agree</p>"},
      {"welcome.html", "<script>alert(1)</script><p>ok</p><SCRIPT src=x></SCRIPT>", "<p>ok</p>"},
      {"welcome.html", "<img src=x onerror=alert(1)><p style=\"position:fixed\">t</p>", "<p>t</p>"},
      {"welcome.html", "<a href=\"javascript:alert(1)\">x</a><a href=\"jav&#x61;script:alert(1)\">y</a>",
       "<a>x</a><a>y</a>"},
      {"welcome.html", "<a href='https://lab.example.org/info?a=1&amp;b=2' onmouseover=x>info</a>",
       "<a href=\"https://lab.example.org/info?a=1&amp;b=2\" target=\"_blank\" rel=\"noopener noreferrer\">info</a>"},
      {"welcome.html", "<a href=mailto:lab@example.org>mail</a>",
       "<a href=\"mailto:lab@example.org\" target=\"_blank\" rel=\"noopener noreferrer\">mail</a>"},
      {"welcome.html", "<iframe src=https://x.org></iframe><style>*{}</style><svg><script>1</script></svg>a < b",
       "a &lt; b"},
      {"welcome.html", "<!-- note --><p>1 > 0 &copy; &bogus</p>", "<p>1 &gt; 0 &copy; &amp;bogus</p>"},
  };
  for (const Case& c : cases) {
    study.box.write(c.file, c.text);
    Server server(study, {"--welcome", c.file});
    auto r = httplib::Client("127.0.0.1", study.port).Get("/welcome");
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, c.cover) << c.text;
  }
  Server none(study);
  auto r = httplib::Client("127.0.0.1", study.port).Get("/welcome");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "");
}

}  // namespace

namespace {

TEST(OnlineStudy, TheUnitIsOneSystemdTakesWithoutAWord) {
  if (std::string(QTEST_SYSTEMD_ANALYZE).empty()) GTEST_SKIP() << "systemd-analyze is not installed";
  qtest::Sandbox box;
  std::string unit;
  std::ifstream in(std::string(QTEST_SOURCE_DIR) + "/examples/online/qsurvey-serve.service");
  unit.assign(std::istreambuf_iterator<char>(in), {});
  // No loop of restarts without end, a cap on its memory, files for 10,000 respondents.
  for (const char* setting : {"ProtectSystem=strict", "StartLimitBurst=5\n", "RestartSec=1s\n", "MemoryMax=", "LimitNOFILE=65536\n"})
    EXPECT_NE(unit.find(setting), std::string::npos) << setting;
  box.write("qsurvey-serve.service", Replace(unit, "/usr/bin/qsurvey-serve", qtest::tool_binary("qsurvey-serve")));
  // Its Documentation= page comes with the package, not installed here.
  qtest::Outcome verified = qtest::run(QTEST_SYSTEMD_ANALYZE, {"verify", "--man=no", box.path("qsurvey-serve.service").string()},
                                       box.dir());
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_EQ(verified.err, "") << "every setting known to systemd";
}

// The proxy example with its ports and a certificate of the test's own: the
// respondents' side over TLS, each respondent's address counted on its own,
// the operator's counters not reachable through it.
TEST(OnlineStudy, BehindTheProxyExampleOverTls) {
  if (std::string(QTEST_NGINX).empty() || std::string(QTEST_OPENSSL).empty())
    GTEST_SKIP() << "nginx or openssl is not installed";
  Study study;
  Server server(study, {"--proxy", "--runs-per-minute", "2"});
  Proxy proxy(study.port);
  std::string why;
  ASSERT_TRUE(proxy.Start(why)) << why;
  int http = proxy.http;
  httplib::SSLClient tls("127.0.0.1", proxy.https);
  tls.enable_server_certificate_verification(false);
  auto page = tls.Get("/");
  ASSERT_TRUE(page) << proxy.box.read("error.log");
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
  auto status = tls.Get("/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 404);

  // A run through the proxy, appended and ended.
  auto created = tls.Post("/runs", study.Sha(), "text/plain");
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 201) << created->body;
  std::string name = created->body.substr(0, created->body.find('\n'));
  httplib::Headers token = {{"Authorization", "Bearer " + created->body.substr(name.size() + 1, 32)}};
  auto appended = tls.Post(("/runs/" + name + "?offset=0").c_str(), token, Syncs({5})[0], "application/octet-stream");
  ASSERT_TRUE(appended);
  EXPECT_EQ(appended->status, 200) << appended->body;
  EXPECT_EQ(study.box.read("data/" + name + ".txt"), Syncs({5})[0]);
  // Runs a minute: counted for the respondent's address, not for the proxy's.
  auto second = tls.Post("/runs", study.Sha(), "text/plain");
  auto third = tls.Post("/runs", study.Sha(), "text/plain");
  ASSERT_TRUE(second && third);
  EXPECT_EQ(third->status, 429);
  auto forged = tls.Post("/runs", {{"X-Forwarded-For", "198.51.100.7"}}, study.Sha(), "text/plain");
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->status, 429) << "a client cannot claim another address";
  EXPECT_EQ(Post(study.port, "/runs", study.Sha()).status, 429) << "loopback is this test's address too";
  // The proxy keeps its connection to the server open between requests: the
  // server holds it besides the request for its counters.
  auto counters = httplib::Client("127.0.0.1", study.port).Get("/status");
  ASSERT_TRUE(counters);
  size_t open_at = counters->body.find("\"connections_open\": ");
  ASSERT_NE(open_at, std::string::npos) << counters->body;
  EXPECT_GE(std::stoi(counters->body.substr(open_at + 20)), 2) << counters->body;
  auto http_page = httplib::Client("127.0.0.1", http).Get("/");
  ASSERT_TRUE(http_page);
  EXPECT_EQ(http_page->status, 301);
}

}  // namespace

// A page that comes back to its run (a reload, a tab opened again) takes it up
// with the token it kept: it gets the run's data file and recording, and a
// new token, its lease; the token before it is then refused
// with its own status (the run goes on in another window), also after a
// restart. Only the run's own token takes it up; past --resume-within, or
// with resuming off, the run ends early and the page begins a new one.
TEST(OnlineStudy, APageTakesItsRunUpAgainWithItsToken) {
  Study study;
  auto server = std::make_unique<Server>(study, std::vector<std::string>{"--resume-within", "3600"});
  StudyRun run = Start(study), other = Start(study);
  ASSERT_TRUE(run.ok() && other.ok());
  std::vector<std::string> syncs = Syncs({1, 2, 3});
  const std::string lines = "adapter vga\nwait 52\npress left  # 2026-12-24T12:00:01.234Z\n";
  ASSERT_EQ(Post(study.port, "/runs/" + run.name + "/recording?offset=0", lines, run.token).status, 200);
  ASSERT_EQ(Append(study.port, run, 0, syncs[0]).status, 200);
  auto resume = [&](const std::string& name, const std::string& token) {
    return Post(study.port, "/runs/" + name + "/resume", "", token);
  };
  struct Refused {
    const char* what;
    std::string name, token;
    int status;
  } refused[] = {
      {"no token", run.name, "", 403},
      {"another run's token", run.name, other.token, 403},
      {"a guessed token", run.name, std::string(32, '0'), 403},
      {"no such run", "20990101T000000.000Z-0123456789abcdef", run.token, 404},
      {"no run's name", "..%2Fdata", run.token, 404},
  };
  for (const Refused& c : refused) EXPECT_EQ(resume(c.name, c.token).status, c.status) << c.what;

  // Taken up: the new token, the data file's length, the recording as it is.
  Answer taken = resume(run.name, run.token);
  ASSERT_EQ(taken.status, 200) << taken.body;
  std::string body = taken.body;
  std::string lease = body.substr(0, body.find('\n'));
  EXPECT_EQ(lease.size(), 32u);
  EXPECT_NE(lease, run.token);
  EXPECT_EQ(body.substr(33),
            std::to_string(syncs[0].size()) + "\n" + std::to_string(lines.size()) + "\n" + syncs[0] + lines + "\n");
  StudyRun first = run;
  run.token = lease;

  // The page that held the run before is told that it goes on elsewhere, for
  // every request, and the file stays as it was.
  uint64_t at = syncs[0].size();
  EXPECT_EQ(Append(study.port, first, at, syncs[1]).status, 423);
  EXPECT_EQ(Post(study.port, "/runs/" + run.name + "/recording?offset=" + std::to_string(lines.size()), "wait 1\n",
                 first.token).status, 423);
  EXPECT_EQ(Post(study.port, "/runs/" + run.name + "/end?status=0", "", first.token).status, 423);
  EXPECT_EQ(resume(run.name, first.token).status, 423);
  EXPECT_EQ(study.box.read("data/" + run.name + ".txt"), syncs[0]);
  EXPECT_EQ(Append(study.port, run, at, syncs[1]).status, 200);
  at += syncs[1].size();

  // A second take-up, then a restart: the leases are on the disk.
  Answer again = resume(run.name, run.token);
  ASSERT_EQ(again.status, 200);
  StudyRun second = run;
  run.token = again.body.substr(0, 32);
  server->process().signal(SIGTERM);
  ASSERT_EQ(server->process().wait(), 0);
  server = std::make_unique<Server>(study, std::vector<std::string>{"--resume-within", "3600"});
  EXPECT_EQ(Append(study.port, second, at, syncs[2]).status, 423);
  EXPECT_EQ(Append(study.port, first, at, syncs[2]).status, 423);
  EXPECT_EQ(Append(study.port, other, 0, syncs[0]).status, 200);
  EXPECT_EQ(Append(study.port, run, at, syncs[2]).status, 200);
  EXPECT_FALSE(fs::exists(study.box.path("data/" + run.name + ".end")));

  // Left longer than --resume-within (its files two hours old, as a server
  // started again finds them): the run has ended early, and its token is gone.
  server->process().signal(SIGTERM);
  ASSERT_EQ(server->process().wait(), 0);
  for (const char* ending : {".txt", ".session"}) {
    fs::path file = study.box.path("data/" + run.name + ending);
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(2));
  }
  server = std::make_unique<Server>(study, std::vector<std::string>{"--resume-within", "3600"});
  EXPECT_EQ(resume(run.name, run.token).status, 410);
  EXPECT_EQ(study.box.read("data/" + run.name + ".end"), "ended=early\n");
  EXPECT_EQ(resume(run.name, run.token).status, 404);
  EXPECT_EQ(Append(study.port, run, at + syncs[2].size(), "000001 ").status, 409);  // the run has ended
  EXPECT_EQ(study.box.read("data/" + run.name + ".txt"), Whole({1, 2, 3}));

  // Resuming off: the first return ends the run early.
  server->process().signal(SIGTERM);
  ASSERT_EQ(server->process().wait(), 0);
  server = std::make_unique<Server>(study, std::vector<std::string>{"--resume-within", "0"});
  EXPECT_EQ(resume(other.name, other.token).status, 410);
  EXPECT_EQ(study.box.read("data/" + other.name + ".end"), "ended=early\n");
  EXPECT_NE(server->process().err().find("run " + other.name + " ended early"), std::string::npos);
}
