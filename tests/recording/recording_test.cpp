// Recordings (QSURVEY_RECORD): every run leaves a session script that replays
// it. Replayed headless, a recording gives the run's data-file line byte for
// byte, its exit status and its last screen; recorded again, the replay gives
// the same commands. Also: the header's facts, the file's name and mode, a run
// that ends in start-up or on a break, and a folder that cannot take one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tests/recording/recording.h"
#include "tests/support/harness.h"

namespace {

using namespace std::chrono_literals;
using qtest::Sandbox;

// The commands of a script, comments and blank lines dropped.
std::string commands(const std::string& script) {
  std::istringstream in(script);
  std::string line, out;
  while (std::getline(in, line)) {
    size_t hash = line.find("  #");
    if (hash != std::string::npos) line.resize(hash);
    if (!line.empty() && line[0] != '#') out += line + "\n";
  }
  return out;
}

const char kCourse[] =
    "Welcome.|D\n"
    "The course was useful.|A\n"
    "How satisfied are you?|S\n"
    "How many sessions did you attend?|9\n"
    "Thank you.|D\n";

struct Case {
  const char* what;
  std::string questions, script;
  int status;
};

const Case kRuns[] = {
    {"every kind of page, a revision and a flick back up",
     kCourse,
     "wait 300\npress left\nwait 100\nrelease left\nwait 300\n"
     "goto 100 243\npress left\nwait 100\nrelease left\nwait 120\nmove 0 40\nwait 200\nmove 0 -40\nwait 100\n"
     "goto 400 243\npress left\nwait 80\nrelease left\nwait 100\nmove 0 40\nwait 100\npress left\nwait 100\n"
     "release left\nwait 300\ngoto 600 243\npress left\nwait 60\nrelease left\nmove 0 40\nwait 70\npress left\n"
     "wait 90\nrelease left\nwait 400\ntype 12\nkey Backspace\nkey Enter\nwait 33\nkey 7\nwait 500\nkey Enter\n"
     "wait 200\npress left\nwait 100\nrelease left\n",
     0},
    {"the last page numeric: its cursor block as the clock left it", "How many?|99\n",
     "wait 777\nkey 4\nwait 1234\nkey Alt+N\nwait 333\nkey Enter\n", 0},
    {"Esc typed ahead ends the run between pages", kCourse,
     "wait 200\nkey x\nkey Esc\npress left\nwait 100\nrelease left\nwait 100\ngoto 300 243\npress left\nwait 100\n"
     "release left\nmove 0 40\nwait 100\npress left\nwait 100\nrelease left\nwait 100\n", 0},
    {"an unrecognised kind ends on its screen", "Fine?|D\nWhat?|Q\n",
     "wait 200\npress left\nwait 100\nrelease left\nwait 500\nkey F1\n", 200},
    {"the script runs out while the program waits", kCourse, "wait 200\npress left\nwait 100\nrelease left\n", 3},
    {"a break in the script", kCourse,
     "wait 200\npress left\nwait 100\nrelease left\nwait 300\ngoto 300 243\npress left\nwait 50\nbreak\n", 130},
};

TEST(Recording, ReplaysToTheSameDataLineStatusAndLastScreen) {
  for (const Case& c : kRuns) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.write("q.txt", c.questions);
    box.write("d.txt", "\r\n000001 ");  // an earlier run's line
    qtest::Outcome first = rtest::record(box, c.script + "last end.png\n");
    ASSERT_EQ(first.status, c.status) << first.err;
    std::string recording = rtest::only_recording(box);
    ASSERT_FALSE(recording.empty());
    EXPECT_EQ(recording.find('\0'), std::string::npos) << "not cut to its text";

    Sandbox again;
    again.write("q.txt", c.questions);
    again.write("d.txt", "\r\n000001 ");
    qtest::Outcome replay = rtest::record(again, recording + "last end.png\n");
    EXPECT_EQ(replay.status, c.status) << replay.err;
    EXPECT_EQ(again.read("d.txt"), box.read("d.txt"));
    EXPECT_EQ(again.read("end.png"), box.read("end.png"));
    // The replay recorded once more: the same commands at the same times.
    EXPECT_EQ(commands(rtest::only_recording(again)), commands(recording));
  }
}

// Every input line ends with its wall-clock time, except where that is the
// millisecond of the input line above: the first has one, and no two in a row
// give the same.
TEST(Recording, InputsCarryTheirWallClockTimeUnlessTheLineAboveHasIt) {
  Sandbox box;
  box.write("q.txt", kCourse);
  ASSERT_EQ(rtest::record(box, kRuns[0].script).status, 0);
  std::istringstream in(rtest::only_recording(box));
  std::string line, last;
  int inputs = 0;
  while (std::getline(in, line)) {
    std::string command = line.substr(0, line.find(' '));
    if (command != "move" && command != "goto" && command != "press" && command != "release" && command != "key")
      continue;
    SCOPED_TRACE(line);
    size_t hash = line.find("  # ");
    if (inputs++ == 0) {
      ASSERT_NE(hash, std::string::npos) << "the first input has no time";
    }
    if (hash == std::string::npos) continue;
    std::string stamp = line.substr(hash + 4);
    EXPECT_EQ(stamp.size(), 24u);
    EXPECT_EQ(stamp.substr(stamp.size() - 5, 1), ".");
    EXPECT_GT(stamp, last) << "the same time as the line above, or earlier";
    last = stamp;
  }
  EXPECT_GT(inputs, 20);
}

TEST(Recording, HeaderNamesTheFilesTheArgumentsAndTheMachine) {
  Sandbox box;
  box.write("q.txt", "How many?|9\n");
  box.write("d.txt", "\r\n000001 000002 ");
  qtest::Outcome r = rtest::record(box, "adapter ega\nwait 100\ntype 5\nkey Enter\n", {"q.txt", "d.txt", "-3"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string rec = rtest::only_recording(box);
  std::string dir = std::filesystem::canonical(box.dir()).string();
  for (std::string line : {"# program: qsurvey " QSURVEY_VERSION, "# device: script", "# s_index: -3",
                           "# adapter: ega", "adapter ega", "# questions size: 12", "# data offset: 16"})
    EXPECT_NE(rec.find("\n" + line + "\n"), std::string::npos) << line << "\n" << rec;
  EXPECT_NE(rec.find("\n# questions: " + dir + "/q.txt\n"), std::string::npos) << rec;
  EXPECT_NE(rec.find("\n# data file: " + dir + "/d.txt\n"), std::string::npos) << rec;
  EXPECT_EQ(rtest::header(rec, "started").size(), 24u) << rec;  // 2026-12-24T12:00:00.000Z
}

// The question file's SHA-256 against sha256sum's, at the sizes where the
// digest's padding changes shape.
TEST(Recording, QuestionFileFingerprintIsItsSha256) {
  for (size_t size : {0, 1, 55, 56, 63, 64, 65, 119, 120, 1000, 70000}) {
    SCOPED_TRACE(size);
    Sandbox box;
    std::string text(size, 'x');
    for (size_t i = 0; i < size; ++i) text[i] = char("abc|D\n\x82\r"[i % 8]);
    box.write("q.txt", text);
    rtest::record(box, "wait 10\n");
    std::string rec = rtest::only_recording(box);
    qtest::Outcome sum = qtest::run("/usr/bin/sha256sum", {"q.txt"}, box.dir());
    ASSERT_EQ(sum.status, 0);
    EXPECT_EQ(rtest::header(rec, "questions sha256"), sum.out.substr(0, 64));
    EXPECT_EQ(rtest::header(rec, "questions size"), std::to_string(size));
  }
}

// A question file that is not a file (a device that never ends) is not
// fingerprinted: the run goes as it would unrecorded, and the header says why.
TEST(Recording, QuestionFileThatNeverEndsIsNotFingerprinted) {
  Sandbox box;
  qtest::Outcome r = rtest::record(box, "wait 100\nkey x\n", {"/dev/zero", "d.txt"});
  EXPECT_EQ(r.status, 200) << r.err;
  EXPECT_EQ(rtest::header(rtest::only_recording(box), "questions sha256"), "none: not a regular file");
}

// Runs that end in start-up leave a recording with their machine lines, and it
// replays to the same status.
TEST(Recording, RunEndedInStartUpLeavesItsRecording) {
  struct StartUp {
    const char* machine;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"mouse none\n", {"q.txt", "d.txt"}, 15},
      {"drivers missing\n", {"q.txt", "d.txt"}, 13},
      {"adapter none\n", {"q.txt", "d.txt"}, 14},
      {"", {"missing.txt", "d.txt"}, 11},
      {"", {"q.txt"}, 10},
  };
  for (const StartUp& c : cases) {
    SCOPED_TRACE(c.status);
    Sandbox box;
    box.write("q.txt", kCourse);
    qtest::Outcome r = rtest::record(box, std::string(c.machine) + "wait 100\n", c.args);
    ASSERT_EQ(r.status, c.status) << r.err;
    std::string rec = rtest::only_recording(box);
    EXPECT_NE(rec.find(c.machine), std::string::npos) << rec;
    Sandbox again;
    again.write("q.txt", kCourse);
    EXPECT_EQ(rtest::record(again, rec, c.args).status, c.status);
  }
}

TEST(Recording, NamedByStartTimeAndProcessReadableByItsOwnerOnly) {
  Sandbox box;
  box.write("q.txt", "Fine?|D\n");
  for (int run = 0; run < 2; ++run) rtest::record(box, "wait 100\npress left\nwait 100\nrelease left\n");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(box.path("rec"))) {
    names.push_back(e.path().filename().string());
    struct stat st {};
    ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(S_ISREG(st.st_mode));
  }
  ASSERT_EQ(names.size(), 2u);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    // 20261224T120000.123Z-0012345.session
    EXPECT_EQ(n.size(), 36u) << n;
    EXPECT_EQ(n.substr(8, 1) + n.substr(15, 1) + n.substr(19, 2), "T.Z-") << n;
    EXPECT_EQ(n.substr(n.size() - 8), ".session") << n;
  }
  EXPECT_LE(names[0].substr(0, 19), names[1].substr(0, 19));
}

// The data file is what must not be lost: a folder that cannot take the
// recording costs one line on standard error and nothing else.
TEST(Recording, FolderThatCannotTakeItLeavesTheRunAlone) {
  for (const char* folder : {"missing/below", "plain-file"}) {
    SCOPED_TRACE(folder);
    Sandbox box;
    box.write("q.txt", "How many?|9\n");
    box.write("plain-file", "");
    box.write("session.txt", "wait 100\ntype 5\nkey Enter\n");
    qtest::Outcome r = qtest::run(qtest::qsurvey_binary(), {"q.txt", "d.txt"}, box.dir(),
                                  {{"QSURVEY_SCRIPT", "session.txt"}, {"QSURVEY_RECORD", folder}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(box.read("d.txt"), "\r\n" + qtest::records({5}));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind(std::string("qsurvey: cannot create recording ") + folder + "/", 0), 0u) << r.err;
  }
}

// A recording that fills the space it may take (here a limit on file sizes,
// which the data file stays under) is given up with one line; the run goes on.
TEST(Recording, RecordingThatCannotBeWrittenIsGivenUp) {
  Sandbox box;
  box.write("q.txt", "How many?|9\nAgain?|9\n");
  std::filesystem::create_directory(box.path("rec"));
  std::string moves;  // enough lines to pass the limit
  for (int i = 0; i < 50; ++i) moves += "wait 10\nmove 1 0\n";
  box.write("session.txt", moves + "wait 100\ntype 5\nkey Enter\nwait 100\ntype 6\nkey Enter\n");
  // At most 512 bytes a file, and writing beyond that an error rather than the end.
  std::string limited = "trap '' XFSZ; ulimit -f 1; exec \"$0\" q.txt d.txt";
  qtest::Outcome r = qtest::run("/bin/sh", {"-c", limited, qtest::qsurvey_binary()}, box.dir(),
                                {{"QSURVEY_SCRIPT", "session.txt"}, {"QSURVEY_RECORD", "rec"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(box.read("d.txt"), "\r\n" + qtest::records({5, 6}));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.err.rfind("qsurvey: recording rec/", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(": cannot write: File too large\n"), std::string::npos) << r.err;
}

// A run killed outright leaves the recording of every page it left, finished
// by its sealer: how far the data file got and the kill's status, so that the
// replay ends there, as the run did.
TEST(Recording, KilledRunLeavesEveryPageItLeft) {
  Sandbox box;
  box.write("q.txt", "How many?|9\nAnd now?|9\nLast?|9\n");
  std::filesystem::create_directory(box.path("rec"));
  qtest::Running run(box, {"q.txt", "d.txt"},
                     "wait 100\ntype 3\nkey Enter\nwait 100\ntype 4\nkey Enter\nwait 100\nsnap waiting.png\n" +
                         std::string(rtest::kLongWait),
                     {{"QSURVEY_RECORD", "rec"}});
  ASSERT_TRUE(qtest::eventually([&] { return qtest::load_png(box.path("waiting.png")).ok(); }));
  run.signal(SIGKILL);
  run.wait(10s);
  ASSERT_EQ(box.read("d.txt"), "\r\n" + qtest::records({3, 4}));
  std::string rec;
  ASSERT_TRUE(qtest::eventually([&] { return (rec = rtest::only_recording(box)).find("\nbreak") != std::string::npos; }))
      << rec;
  EXPECT_EQ(rec.find('\0'), std::string::npos) << "not cut to its text";
  EXPECT_EQ(rec.substr(rec.size() - 19), "\ndata 16\nbreak 137\n") << rec;
  EXPECT_NE(rec.find("\nkey Enter", rec.rfind("\nkey 4")), std::string::npos) << rec;
  Sandbox again;
  again.write("q.txt", "How many?|9\nAnd now?|9\nLast?|9\n");
  qtest::Outcome r = rtest::record(again, rec);
  EXPECT_EQ(r.status, 137) << r.err;
  EXPECT_EQ(again.read("d.txt"), box.read("d.txt"));
}

// A data file that cannot be written ends the run with status 16 and no exit
// handler after it; the recording is finished all the same (cut to its text)
// and replays to the same end.
TEST(Recording, RunEndedByAFailedDataFileLeavesAFinishedRecording) {
  Sandbox box;
  box.write("q.txt", "How many?|9\nAgain?|9\n");
  qtest::Outcome first = rtest::record(box, "wait 100\ntype 5\nkey Enter\nwait 100\ntype 6\nkey Enter\n",
                                       {"q.txt", "/dev/full"});
  ASSERT_EQ(first.status, 16) << first.err;
  std::string rec = rtest::only_recording(box);
  EXPECT_EQ(rec.find('\0'), std::string::npos);
  EXPECT_EQ(rec.substr(rec.rfind('\n', rec.size() - 2) + 1, 9), "key Enter") << rec;
  Sandbox again;
  again.write("q.txt", "How many?|9\nAgain?|9\n");
  qtest::Outcome r = rtest::record(again, rec, {"q.txt", "/dev/full"});
  EXPECT_EQ(r.status, 16) << r.err;
  EXPECT_EQ(r.out, first.out);
}

// A data file that failed (here a full device) ends the run with status 16;
// the recording says where, so that its replay on a good disk fails at the
// same write with the same reason, writing nothing the run could not.
TEST(Recording, FailedDataFileFailsAgainInTheReplayOnAGoodDisk) {
  Sandbox box;
  box.write("q.txt", "How many?|9\nAgain?|9\n");
  qtest::Outcome first = rtest::record(box, "wait 100\ntype 5\nkey Enter\nwait 100\nkey x\n", {"q.txt", "/dev/full"});
  ASSERT_EQ(first.status, 16) << first.err;
  std::string rec = rtest::only_recording(box);
  EXPECT_NE(rec.find("\ndata 0 ENOSPC\n"), std::string::npos) << rec;
  Sandbox again;
  again.write("q.txt", "How many?|9\nAgain?|9\n");
  again.write("d.txt", "\r\n000001 ");
  qtest::Outcome r = rtest::record(again, rec);
  EXPECT_EQ(r.status, 16) << r.err;
  EXPECT_EQ(again.read("d.txt"), "\r\n000001 ");
  EXPECT_EQ(r.out, "Error writing data file d.txt: No space left on device\n");
}

// A run refused because another run holds the data file shows no page and
// writes nothing: it leaves no recording to be replayed as a run.
TEST(Recording, RunRefusedForADataFileInUseLeavesNoRecording) {
  Sandbox box;
  box.write("q.txt", "How many?|9\n");
  qtest::Running holder(box, {"q.txt", "d.txt"}, "wait 100\nsnap up.png\n" + std::string(rtest::kLongWait));
  ASSERT_TRUE(qtest::eventually([&] { return qtest::load_png(box.path("up.png")).ok(); }));
  qtest::Outcome r = rtest::record(box, "wait 100\ntype 5\nkey Enter\n");
  EXPECT_EQ(r.status, 12) << r.out;
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(box.path("rec"), ec)) << rtest::only_recording(box);
}

// The processes whose parent is `pid`.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    char state;
    long parent;
    if (rest >> state >> parent && parent == pid) found.push_back(pid_t(std::stol(e.path().filename().string())));
  }
  return found;
}

// A recorded run's sealer outlives the run, holding the data file, until it
// has seen that the recording is finished: the run's lock on the data file
// goes with the run's close all the same, so that the next run, started the
// moment this one has ended (a kiosk's loop), has the file. Here the sealer
// is held stopped through the run's end and the next run.
TEST(Recording, NextRunHasTheDataFileWhileTheSealerOutlivesTheRun) {
  Sandbox box;
  box.write("q.txt", "How many?|9\nAnd now?|9\n");
  std::filesystem::create_directory(box.path("rec"));
  qtest::Running run(box, {"q.txt", "d.txt"}, "wait 100\ntype 3\nkey Enter\nwait 100\nsnap waiting.png\n" +
                                                  std::string(rtest::kLongWait),
                     {{"QSURVEY_RECORD", "rec"}});
  ASSERT_TRUE(qtest::eventually([&] { return qtest::load_png(box.path("waiting.png")).ok(); }));
  std::vector<pid_t> sealer = children_of(run.pid());
  ASSERT_EQ(sealer.size(), 1u);
  ASSERT_EQ(::kill(sealer[0], SIGSTOP), 0);
  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(10s), 143);
  qtest::Outcome next = qtest::run_session(box, {"q.txt", "d.txt"}, "wait 100\ntype 5\nkey Enter\nwait 100\ntype 6\nkey Enter\n");
  ::kill(sealer[0], SIGCONT);
  EXPECT_EQ(next.status, 0) << next.out << next.err;
  std::string data = box.read("d.txt"), last = "\r\n" + qtest::records({5, 6});
  EXPECT_TRUE(data.size() > last.size() && data.substr(data.size() - last.size()) == last) << data;
  EXPECT_NE(rtest::only_recording(box).find("\nbreak"), std::string::npos) << rtest::only_recording(box);
}

// What the recorder writes, the script reader takes: a long text typed at once
// stays a text, a byte a key, rather than a line a key.
TEST(Recording, WritesOnlyWhatTheReaderTakes) {
  struct Case {
    const char* what;
    std::string script;
    size_t at_most;  // bytes of recording
  } cases[] = {
      // Within the minute the script device waits after the last line: the
      // field takes one key a poll.
      {"a text of 20,000 keys", "wait 100\ntype " + std::string(20000, '4') + "\nkey Enter\n", 20000 + 16384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.write("q.txt", "How many?|9\n");
    qtest::Outcome first = rtest::record(box, c.script);
    std::string rec = rtest::only_recording(box);
    EXPECT_LE(rec.size(), c.at_most);
    Sandbox again;
    again.write("q.txt", "How many?|9\n");
    qtest::Outcome r = rtest::record(again, rec);
    EXPECT_EQ(r.status, first.status) << r.err.substr(0, 300);
    EXPECT_EQ(again.read("d.txt"), box.read("d.txt"));
  }
}

// A signal ends the run with its status; the recording ends with a break and
// replays to the same status and answers.
TEST(Recording, RunEndedBySignalReplaysToItsStatus) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    Sandbox box;
    box.write("q.txt", kCourse);
    std::filesystem::create_directory(box.path("rec"));
    qtest::Running run(box, {"q.txt", "d.txt"},
                       "wait 100\npress left\nwait 100\nrelease left\nwait 200\ngoto 200 243\npress left\nwait 100\n"
                       "release left\nmove 0 30\nwait 100\npress left\nwait 100\nrelease left\nwait 300\n"
                       "snap waiting.png\n" + std::string(rtest::kLongWait),
                       {{"QSURVEY_RECORD", "rec"}});
    ASSERT_TRUE(qtest::eventually([&] { return qtest::load_png(box.path("waiting.png")).ok(); }));
    run.signal(signal_number);
    ASSERT_EQ(run.wait(10s), 128 + signal_number);
    std::string rec = rtest::only_recording(box);
    std::string end = signal_number == SIGINT ? "\nbreak\n" : "\nbreak 143\n";
    EXPECT_EQ(rec.substr(rec.size() - end.size()), end) << rec;

    Sandbox again;
    again.write("q.txt", kCourse);
    qtest::Outcome r = rtest::record(again, rec);
    EXPECT_EQ(r.status, 128 + signal_number) << r.err;
    EXPECT_EQ(again.read("d.txt"), box.read("d.txt"));
    EXPECT_EQ(again.read("d.txt"), "\r\n" + qtest::records({30990}));
  }
}

}  // namespace

namespace {

// The time of the Nth line beginning with `command` in a script, summing its waits.
long long time_of(const std::string& script, const std::string& command, int nth) {
  std::istringstream in(script);
  long long now = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("wait ", 0) == 0) now += std::stoll(line.substr(5));
    if (line.rfind(command, 0) == 0 && --nth == 0) return now;
  }
  return -1;
}

// `check N` puts an input at one input check of the program: on NEXT, every
// pass waits 50 ms, reads the motion (function 11, the first check) and then
// the buttons (function 5, the second). An upward flick and a press that come
// at the first check are read as the flick; at the second, the motion is read
// only on the next pass, and the press is NEXT's.
TEST(Recording, CheckPutsAnInputAtOneInputCheck) {
  const std::string start = "wait 100\ngoto 300 243\npress left\nwait 100\nrelease left\nmove 0 40\n";
  Sandbox probe;
  probe.write("q.txt", "Agree?|A\n");
  ASSERT_EQ(rtest::record(probe, start + "wait 300\npress left\nwait 100\nrelease left\n").status, 0);
  // The press came at the end of one of NEXT's 50 ms waits: the clock then.
  long long pass = time_of(rtest::only_recording(probe), "press left", 2);
  ASSERT_GT(pass, 200);
  for (int check : {0, 1, 2}) {
    SCOPED_TRACE(check);
    Sandbox box;
    box.write("q.txt", "Agree?|A\n");
    qtest::Outcome r = rtest::record(box, start + "wait " + std::to_string(pass - 200) + "\ncheck " +
                                              std::to_string(check) + "\nmove 0 -40\npress left\n");
    if (check == 2) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(box.read("d.txt"), "\r\n" + qtest::records({46964}));
    } else {
      EXPECT_EQ(r.status, 3) << r.err;  // back on the line, waiting
      EXPECT_EQ(box.read("d.txt"), "\r\n");
    }
    // And the recording of such a run says so again.
    EXPECT_NE(rtest::only_recording(box).find(check ? "\ncheck " + std::to_string(check) + "\nmove 0 -40" : "\nmove 0 -40"),
              std::string::npos);
  }
}

}  // namespace
