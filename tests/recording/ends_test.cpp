// Every end of a run, replayed: a run ended by any signal qsurvey handles or
// killed outright, at a random moment or at one of its writes, leaves a
// recording whose replay gives the data file's bytes and the status the run
// ended with. Runs go in parallel batches, so that hundreds of ends take
// seconds.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "tests/recording/recording.h"
#include "tests/support/harness.h"

namespace {

using namespace std::chrono_literals;
using qtest::Sandbox;

constexpr const char* kEarlier = "\r\n000001 ";  // an earlier run's line, where the run appends

// Twelve pages: a display page, ten that record (a wrap before the tenth) and
// a closing one, answered by a script with waits a respondent might take.
std::string course() {
  std::string q = "Welcome.|D\n";
  for (int i = 0; i < 10; ++i) q += i % 3 == 2 ? "How many?|99\n" : i % 3 ? "Satisfied?|S\n" : "Agreed?|A\n";
  return q + "Thank you.|D\n";
}

std::string answers() {
  std::string s = "wait 300\npress left\nwait 100\nrelease left\n";
  for (int i = 0; i < 10; ++i) {
    if (i % 3 == 2) {
      s += "wait 400\ntype " + std::to_string(10 + i) + "\nkey Enter\n";
    } else {
      s += "wait 300\ngoto " + std::to_string(60 + 50 * i) + " 243\npress left\nwait 100\nrelease left\n"
           "wait 100\nmove 0 40\nwait 200\npress left\nwait 100\nrelease left\n";
    }
  }
  return s + "wait 300\npress left\nwait 100\nrelease left\n";
}

// Bytes as a C string would write them: line ends and controls visible.
std::string printable(const std::string& bytes) {
  std::string out = "\"";
  for (char c : bytes) out += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
  return out + "\"";
}

struct End {
  int status;        // as the harness gives it: the exit status, 128 + a signal
  std::string data;  // the data file after the run
  std::string recording;
  bool recorded;
};

// The recording once it is whole: a killed run's is finished by its sealer,
// which may still be at work when the run's process is gone.
End finished(const Sandbox& box, int status) {
  End end{status, box.read("d.txt"), "", false};
  bool whole = qtest::eventually([&] {
    std::error_code ec;
    auto it = std::filesystem::directory_iterator(box.path("rec"), ec);
    if (ec || it == std::filesystem::directory_iterator()) return true;  // none: the run died making it
    end.recording = rtest::only_recording(box);
    end.recorded = true;
    return !end.recording.empty() && end.recording.find('\0') == std::string::npos && end.recording.back() == '\n';
  });
  EXPECT_TRUE(whole) << end.recording;
  return end;
}

// The end against its replay; a short description of what failed, or "".
std::string compare(const End& end) {
  if (!end.recorded) return end.data == kEarlier ? "" : "no recording, but the data file changed";
  Sandbox again;
  again.write("q.txt", course());
  again.write("d.txt", kEarlier);
  again.write("run.session", end.recording);
  qtest::Outcome r = qtest::run(qtest::qsurvey_binary(), {"q.txt", "d.txt"}, again.dir(),
                                {{"QSURVEY_SCRIPT", "run.session"}});
  std::string data = again.read("d.txt");
  // Killed in its last moments, once the run had ended and finished its
  // recording itself: the replay ends as the run did, before the kill.
  bool ended_before = end.status == 128 + SIGKILL && end.recording.find("\nbreak") == std::string::npos;
  if ((r.status == end.status || (ended_before && r.status == 0)) && data == end.data) return "";
  return "status " + std::to_string(end.status) + " replayed as " + std::to_string(r.status) + ", data " +
         printable(end.data) + " replayed as " + printable(data) + "\n" + end.recording + r.err;
}

struct Attempt {
  std::unique_ptr<Sandbox> box;
  std::unique_ptr<qtest::Running> run;
  std::chrono::microseconds after;
  int signal_number;
};

std::unique_ptr<Sandbox> prepared() {
  auto box = std::make_unique<Sandbox>();
  box->write("q.txt", course());
  box->write("d.txt", kEarlier);
  std::filesystem::create_directory(box->path("rec"));
  return box;
}

// How long a whole run takes here, the longest of a few.
std::chrono::microseconds run_length() {
  std::chrono::microseconds longest{0};
  for (int i = 0; i < 3; ++i) {
    auto box = prepared();
    auto start = std::chrono::steady_clock::now();
    qtest::Outcome r = rtest::record(*box, answers());
    EXPECT_EQ(r.status, 0) << r.err;
    longest = std::max(longest, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
  }
  return longest;
}

// `signals` ends, each signal at a random moment from the start to a little
// past a whole run's length, eight runs at a time.
void ends_at_random_moments(const std::vector<int>& signals, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> moment(0, long(run_length().count() * 11 / 10));
  size_t mismatches = 0, tried = 0;
  for (size_t first = 0; first < signals.size(); first += 8) {
    std::vector<Attempt> batch;
    for (size_t i = first; i < std::min(signals.size(), first + 8); ++i) {
      Attempt a{prepared(), nullptr, std::chrono::microseconds(moment(random)), signals[i]};
      a.box->write("session.txt", answers());
      batch.push_back(std::move(a));
    }
    std::sort(batch.begin(), batch.end(), [](const Attempt& a, const Attempt& b) { return a.after < b.after; });
    auto start = std::chrono::steady_clock::now();
    for (Attempt& a : batch)
      a.run = std::make_unique<qtest::Running>(qtest::qsurvey_binary(), std::vector<std::string>{"q.txt", "d.txt"},
                                               a.box->dir(),
                                               std::map<std::string, std::string>{{"QSURVEY_SCRIPT", "session.txt"},
                                                                                  {"QSURVEY_RECORD", "rec"}});
    for (Attempt& a : batch) {
      std::this_thread::sleep_until(start + a.after);  // the moment of the end, not a wait for anything
      a.run->signal(a.signal_number);
    }
    for (Attempt& a : batch) {
      int status = a.run->wait(30s);
      std::string why = compare(finished(*a.box, status));
      ++tried;
      if (!why.empty() && ++mismatches <= 3)
        ADD_FAILURE() << "signal " << a.signal_number << " after " << a.after.count() << " us: " << why;
    }
  }
  EXPECT_EQ(mismatches, 0u) << "of " << tried << " ends";
  std::printf("[   INFO   ] %zu ends tried, %zu replays differed\n", tried, mismatches);
}

TEST(Ends, KilledAtRandomMomentsReplaysToTheSameBytesAndStatus) {
  ends_at_random_moments(std::vector<int>(240, SIGKILL), 21);
}

TEST(Ends, BreaksAtRandomMomentsReplayToTheSameBytesAndStatus) {
  std::vector<int> signals;
  for (int i = 0; i < 40; ++i)
    for (int s : {SIGINT, SIGTERM, SIGHUP}) signals.push_back(s);
  ends_at_random_moments(signals, 22);
}

// The sanitizers' settings with the leak check off: it cannot work in a
// process that strace follows.
std::string untraced_leaks() {
  const char* now = std::getenv("ASAN_OPTIONS");
  return std::string(now && *now ? std::string(now) + ":" : "") + "detect_leaks=0";
}

// The moments that matter most, exactly: each signal delivered as the run
// enters its Nth write or sync of a file, for every N a run has.
TEST(Ends, EndsAtEveryWriteAndSyncReplayToTheSameBytesAndStatus) {
  size_t tried = 0, mismatches = 0;
  for (const char* call : {"fdatasync", "write"}) {
    for (int signal_number : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
      for (int n = 1;; ++n) {
        auto box = prepared();
        box->write("session.txt", answers());
        std::string inject = std::string(call) + ":signal=" + std::to_string(signal_number) + ":when=" + std::to_string(n);
        std::string command = "exec strace -o /dev/null -e trace=" + std::string(call) + " -e inject=" + inject +
                              " \"$0\" q.txt d.txt";
        qtest::Outcome r = qtest::run("/bin/sh", {"-c", command, qtest::qsurvey_binary()}, box->dir(),
                                      {{"QSURVEY_SCRIPT", "session.txt"}, {"QSURVEY_RECORD", "rec"},
                                       {"ASAN_OPTIONS", untraced_leaks()}});
        if (r.status == 0) break;  // the run had fewer such calls: all were tried
        ASSERT_LT(n, 200) << r.err;
        std::string why = compare(finished(*box, r.status));
        ++tried;
        if (!why.empty() && ++mismatches <= 3) ADD_FAILURE() << inject << ": " << why;
      }
    }
  }
  EXPECT_EQ(mismatches, 0u) << "of " << tried << " ends";
  EXPECT_GT(tried, 50u);
  std::printf("[   INFO   ] %zu ends tried, %zu replays differed\n", tried, mismatches);
}

}  // namespace
