// The edges where a run could end looking successful while answers were lost:
// a question file that fails to read, a data file that hits the size limit or
// loses its name, standard output nobody reads, a file system without locks,
// and session scripts that are unreadable or never end. Each ends with a status
// that says so, and the data file holds whole records only.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "tests/reliability/exit_screen.h"
#include "tests/support/harness.h"

namespace {

using namespace std::chrono_literals;
using qtest::Outcome;
using qtest::Running;
using qtest::Sandbox;

const char kNumbers[] = "How many?|9\nHow many?|9\nHow many?|9\nHow many?|9\nHow many?|9\nHow many?|9\nHow many?|9\n";

// The sanitizers' options of the test run with `extra` added, for a qsurvey
// run under a preloaded library or under strace (where leak checks cannot work).
std::string sanitizer_options(const std::string& extra) {
  const char* now = std::getenv("ASAN_OPTIONS");
  return now && *now ? std::string(now) + ":" + extra : extra;
}

std::string answer_all(int pages) {
  std::string script = "wait 100\n";
  for (int i = 1; i <= pages; ++i) script += "type " + std::to_string(i) + "\nkey Enter\nwait 100\n";
  return script;
}

// Reading /proc/self/mem from its start fails at once with an I/O error, as a
// failing stick does: not the end of the questionnaire but status 17.
TEST(QuestionFileReadError, EndsOnItsOwnScreenWithStatus17) {
  Sandbox box;
  Outcome r = qtest::run_session(box, {"/proc/self/mem", "d.txt"}, "wait 100\nsnap fail.png\nkey x\n");
  EXPECT_EQ(r.status, 17) << r.err;
  EXPECT_EQ(r.out, "Error reading question file /proc/self/mem: Input/output error\n");
  EXPECT_EQ(box.read("d.txt"), "\r\n");
  qtest::expect_exit_screen(qtest::load_png(box.path("fail.png")), 30);

  // Without a key the screen stays: the session ends it instead.
  Outcome waiting = qtest::run_session(box, {"/proc/self/mem", "e.txt"}, "wait 100\n");
  EXPECT_EQ(waiting.status, 3);
  EXPECT_EQ(waiting.out, "");
}

// A data file at the file-size limit: the record that does not fit is cut off
// whole, and the run ends with status 16 instead of dying of SIGXFSZ.
TEST(FileSizeLimit, EndsWithStatus16AndWholeRecords) {
  Sandbox box;
  box.write("q.txt", kNumbers);
  box.write("session.txt", answer_all(7) + "key x\n");
  std::string earlier(1000, '0');
  box.write("d.txt", earlier);
  // 1000 + 2 + 6 x 7 = 1044 bytes fit; the seventh record would end at 1051.
  Outcome r = qtest::run("/usr/bin/prlimit", {"--fsize=1050", qtest::qsurvey_binary(), "q.txt", "d.txt"}, box.dir(),
                         {{"QSURVEY_SCRIPT", "session.txt"}});
  EXPECT_EQ(r.status, 16) << r.err;
  EXPECT_EQ(r.out, "Error writing data file d.txt: File too large\n");
  EXPECT_EQ(box.read("d.txt"), earlier + "\r\n" + qtest::records({1, 2, 3, 4, 5, 6}));
}

// Records another run appended after this run opened the data file and before
// it had the lock (that run ending just then) are the other run's: when this
// run's very first write fails, the file is cut back to them, not before them.
TEST(FileSizeLimit, FailedWriteKeepsWhatAnotherRunAppendedBeforeTheLock) {
  Sandbox box;
  box.write("q.txt", kNumbers);
  box.write("session.txt", "wait 100\nkey x\n");
  const std::string earlier = "\r\n" + qtest::records({1, 2, 3});
  const std::string theirs = "\r\n" + qtest::records({4, 5, 6, 7, 8, 9, 10, 11, 12});
  box.write("d.txt", earlier);
  // With their records the file is at the limit: this run's line end does not fit.
  Outcome r = qtest::run("/usr/bin/prlimit",
                         {"--fsize=" + std::to_string(earlier.size() + theirs.size()), qtest::qsurvey_binary(), "q.txt", "d.txt"},
                         box.dir(),
                         {{"QSURVEY_SCRIPT", "session.txt"},
                          {"LD_PRELOAD", QTEST_LOCK_SHIM_LIBRARY},
                          {"QTEST_APPEND_AT_LOCK", theirs},
                          {"ASAN_OPTIONS", sanitizer_options("verify_asan_link_order=0")}});
  EXPECT_EQ(r.status, 16) << r.err;
  EXPECT_EQ(r.out, "Error writing data file d.txt: File too large\n");
  EXPECT_EQ(box.read("d.txt"), earlier + theirs);
}

// A data file whose name is gone while the run goes on (removed, or its folder
// deleted) keeps nothing: the next record ends the run with status 16. The test
// feeds the question file through a FIFO, so the run waits for the second page
// until the name is gone.
TEST(RemovedDataFile, EndsTheRunWithStatus16) {
  struct Case {
    const char* data;
    const char* remove;
  } cases[] = {{"d.txt", "d.txt"}, {"sub/d.txt", "sub"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remove);
    Sandbox box;
    std::filesystem::create_directory(box.path("sub"));
    ASSERT_EQ(mkfifo(box.path("q.fifo").c_str(), 0600), 0);
    Running run(box, {"q.fifo", c.data}, "wait 100\ntype 2\nkey Enter\nwait 100\ntype 3\nkey Enter\nwait 100\nkey x\n");
    int questions = open(box.path("q.fifo").c_str(), O_WRONLY);  // returns once the run has opened it
    ASSERT_GE(questions, 0);
    const std::string page = "How many?|9\n";
    ASSERT_EQ(write(questions, page.data(), page.size()), ssize_t(page.size()));
    ASSERT_TRUE(qtest::eventually([&] { return box.read(c.data) == "\r\n" + qtest::records({2}); }))
        << testing::PrintToString(box.read(c.data));
    std::filesystem::remove_all(box.path(c.remove));
    ASSERT_EQ(write(questions, page.data(), page.size()), ssize_t(page.size()));
    close(questions);
    EXPECT_EQ(run.wait(30s), 16);
    EXPECT_EQ(run.out(), std::string("Error writing data file ") + c.data + ": the data file was removed\n");
  }
}

// Standard output that nobody reads any more (qsurvey | head -0) does not end
// the run by SIGPIPE: the status is the one the run earned.
TEST(ClosedOutput, RunKeepsItsOwnStatus) {
  Sandbox box;
  box.write("q.txt", "How many?|9\n");
  box.write("session.txt", "wait 100\nkey x\n");
  // The shell's stdout is a pipe whose reader is gone before qsurvey starts.
  std::string command = "exec 3>&1; { sleep 0.2; exec \"$0\" q.txt /dev/full; } | true; echo ${PIPESTATUS[0]} >&3";
  Outcome r = qtest::run("/bin/bash", {"-c", command, qtest::qsurvey_binary()}, box.dir(),
                         {{"QSURVEY_SCRIPT", "session.txt"}});
  EXPECT_EQ(r.out, "16\n") << r.err;
}

// Where the data file cannot be locked for a reason other than another run
// (a network share without a lock service), the run goes on, and says so.
TEST(DataFileLock, UnavailableLockIsReportedAndTheRunGoesOn) {
  Sandbox box;
  box.write("q.txt", "How many?|9\n");
  box.write("session.txt", "wait 100\ntype 4\nkey Enter\n");
  Outcome r = qtest::run(qtest::qsurvey_binary(), {"q.txt", "d.txt"}, box.dir(),
                         {{"QSURVEY_SCRIPT", "session.txt"},
                          {"LD_PRELOAD", QTEST_LOCK_SHIM_LIBRARY},
                          {"QTEST_NO_LOCKS", "1"},
                          {"ASAN_OPTIONS", sanitizer_options("verify_asan_link_order=0")}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "qsurvey: cannot lock data file d.txt (No locks available); running without the lock\n");
  EXPECT_EQ(box.read("d.txt"), "\r\n" + qtest::records({4}));
}

// A data file created by the run has its folder synced, so that its name
// survives a power cut; an existing one needs no such sync. A file made behind a
// link has the folder it is really in synced.
TEST(NewDataFile, ItsFolderIsSynced) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  Outcome can = qtest::run("/usr/bin/strace", {"-o", "/dev/null", "/bin/true"}, "/");
  if (can.status != 0) GTEST_SKIP() << "strace cannot trace here: " << can.err;
  struct Case {
    const char* what;
    const char* data;  // the name the run is given
    bool exists;
  } cases[] = {{"new file", "sub/d.txt", false}, {"existing file", "sub/d.txt", true}, {"new file behind a link", "link.txt", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.write("q.txt", "How many?|9\n");
    box.write("session.txt", "wait 100\ntype 4\nkey Enter\n");
    std::filesystem::create_directory(box.path("sub"));
    if (c.exists) box.write("sub/d.txt", "");
    ASSERT_EQ(symlink("sub/d.txt", box.path("link.txt").c_str()), 0);
    Outcome r = qtest::run("/usr/bin/strace", {"-f", "-y", "-o", "trace.txt", "-e", "trace=fsync", qtest::qsurvey_binary(),
                                               "q.txt", c.data},
                           box.dir(), {{"QSURVEY_SCRIPT", "session.txt"}, {"ASAN_OPTIONS", sanitizer_options("detect_leaks=0")}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(box.read("sub/d.txt"), "\r\n" + qtest::records({4}));
    std::string folder = std::filesystem::canonical(box.path("sub")).string();
    bool synced = box.read("trace.txt").find("<" + folder + ">) = 0") != std::string::npos;
    EXPECT_EQ(synced, !c.exists) << box.read("trace.txt");
  }
}

// Session scripts that cannot be read, or never end, are errors of the script
// (status 2) with one line naming it and the reason; nothing is run.
TEST(SessionScriptFile, UnreadableOrEndlessIsAScriptError) {
  struct Case {
    const char* script;
    std::string err;
  } cases[] = {
      {"/proc/self/mem", "qsurvey: cannot read session script /proc/self/mem: Input/output error\n"},
      {"/dev/zero", "qsurvey: cannot read session script /dev/zero: it is larger than the limit of 64 MiB\n"},
      {"absent.txt", "qsurvey: cannot read session script absent.txt: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Sandbox box;
    box.write("q.txt", "How many?|9\n");
    Outcome r = qtest::run(qtest::qsurvey_binary(), {"q.txt", "d.txt"}, box.dir(), {{"QSURVEY_SCRIPT", c.script}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(box.exists("d.txt"));
  }
}

}  // namespace
