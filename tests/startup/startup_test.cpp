// Start-up and shutdown, driven through the binary: the command line, each
// start-up failure with its message, status and the files it leaves, the flick
// threshold from the third argument, and the one exit handler on both of the
// program's own ends.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace {

using qtest::Outcome;
using qtest::Sandbox;

const char kClickNext[] = "wait 100\npress left\nwait 100\nrelease left\nwait 100\n";

std::string usage_line() {
  return "usage: " + qtest::qsurvey_binary() + " questions.txt datafile.txt [s_index]\n";
}

TEST(CommandLine, FewerThanTwoArgumentsPrintUsageAndTouchNoFile) {
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"q.txt"}}) {
    Sandbox box;
    box.write("q.txt", "Hello.|D\n");
    Outcome r = qtest::run_session(box, args, kClickNext);
    EXPECT_EQ(r.status, 10) << args.size();
    EXPECT_EQ(r.out, usage_line());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(box.read("q.txt"), "Hello.|D\n");
    EXPECT_FALSE(box.exists("datafile.txt"));
  }
}

TEST(CommandLine, MissingQuestionFileLeavesTheDataFileUncreated) {
  Sandbox box;
  Outcome r = qtest::run_session(box, {"absent.txt", "d.txt"}, kClickNext);
  EXPECT_EQ(r.status, 11);
  EXPECT_EQ(r.out, "Error opening question file\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(box.exists("d.txt"));
}

TEST(CommandLine, DataFileThatCannotBeOpenedNamesIt) {
  Sandbox box;
  box.write("q.txt", "Hello.|D\n");
  Outcome r = qtest::run_session(box, {"q.txt", "nowhere/d.txt"}, kClickNext);
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.out, "Error opening data file nowhere/d.txt: No such file or directory\n");
  EXPECT_EQ(r.err, "");
}

// Only a file or a character device keeps what is written: a folder, a FIFO
// (which would also hold the open up) or a socket as the data file ends start-up.
TEST(CommandLine, DataFileThatIsNotAFileIsRefused) {
  Sandbox box;
  box.write("q.txt", "Hello.|D\n");
  std::filesystem::create_directory(box.path("folder"));
  ASSERT_EQ(mkfifo(box.path("fifo").c_str(), 0600), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socket_path = box.path("socket").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  for (const char* name : {"folder", "fifo", "socket"}) {
    SCOPED_TRACE(name);
    Outcome r = qtest::run_session(box, {"q.txt", name}, kClickNext);
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.out, std::string("Data file ") + name + " is not a regular file\n");
    EXPECT_EQ(r.err, "");
  }
  close(sock);
  EXPECT_TRUE(std::filesystem::is_directory(box.path("folder")));

  // A character device serves: /dev/null for a trial run.
  Outcome trial = qtest::run_session(box, {"q.txt", "/dev/null"}, kClickNext);
  EXPECT_EQ(trial.status, 0) << trial.out << trial.err;
}

// The questionnaire as its own data file, by any name that leads to it: refused
// before anything is written, so no later run meets a page made of records.
TEST(CommandLine, DataFileThatIsTheQuestionFileIsRefused) {
  Sandbox box;
  const std::string questions = "How many?|9\n";
  box.write("q.txt", questions);
  std::filesystem::create_directory(box.path("sub"));
  ASSERT_EQ(link(box.path("q.txt").c_str(), box.path("hard.txt").c_str()), 0);
  ASSERT_EQ(symlink("q.txt", box.path("soft.txt").c_str()), 0);
  for (const char* name : {"q.txt", "./q.txt", "sub/../q.txt", "hard.txt", "soft.txt"}) {
    SCOPED_TRACE(name);
    Outcome r = qtest::run_session(box, {"q.txt", name}, "wait 100\ntype 5\nkey Enter\n");
    EXPECT_EQ(r.status, 12) << r.err;
    EXPECT_EQ(r.out, std::string("Data file ") + name + " is the question file\n");
    EXPECT_EQ(box.read("q.txt"), questions);
  }
  // Given the other way round as well; and a device may serve as both.
  Outcome swapped = qtest::run_session(box, {"soft.txt", "hard.txt"}, "wait 100\ntype 5\nkey Enter\n");
  EXPECT_EQ(swapped.status, 12);
  EXPECT_EQ(box.read("q.txt"), questions);
  Outcome devices = qtest::run_session(box, {"/dev/null", "/dev/null"}, "wait 100\n");
  EXPECT_EQ(devices.status, 0) << devices.out << devices.err;
}

// A data file that is a link to a file not there yet is opened as an append
// does: the link is followed and its target made where its folder exists (a
// station writing to a stick's folder); where it does not (the stick not
// mounted), or the link leads nowhere, start-up fails at once with the reason.
TEST(CommandLine, DataFileLinkToAMissingFileIsFollowed) {
  Sandbox box;
  box.write("q.txt", "How many?|9\n");
  std::filesystem::create_directory(box.path("stick"));
  ASSERT_EQ(symlink("stick/answers.txt", box.path("link.txt").c_str()), 0);
  Outcome made = qtest::run_session(box, {"q.txt", "link.txt"}, "wait 100\ntype 5\nkey Enter\n");
  EXPECT_EQ(made.status, 0) << made.out << made.err;
  EXPECT_EQ(box.read("stick/answers.txt"), "\r\n" + qtest::records({5}));
  EXPECT_TRUE(std::filesystem::is_symlink(box.path("link.txt")));

  struct Case {
    const char* link;
    const char* target;
    const char* reason;
  } cases[] = {
      {"unmounted.txt", "absent/answers.txt", "No such file or directory"},
      {"loop.txt", "loop.txt", "Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    ASSERT_EQ(symlink(c.target, box.path(c.link).c_str()), 0);
    Outcome r = qtest::run_session(box, {"q.txt", c.link}, "wait 100\ntype 5\nkey Enter\n");
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.out, std::string("Error opening data file ") + c.link + ": " + c.reason + "\n");
    EXPECT_FALSE(std::filesystem::exists(box.path("absent")));
  }
}

// Graphics and mouse failures come after both files are open: a missing data
// file is created and stays empty, an existing one keeps its bytes, and only the
// mouse failure had the graphics screen up (so only it leaves graphics mode).
struct MachineFault {
  const char* machine;
  int status;
  std::string message;
  bool graphics_left;
};

TEST(StartupFailures, EachHasItsMessageStatusAndCleanUp) {
  const MachineFault faults[] = {
      {"drivers missing\n", 13, "Error initalizing graphics systems, no bgi driver\n", false},
      {"adapter none\n", 14, "Graphics error: No graphics adapter detected\n", false},
      {"mouse none\n", 15, "No mouse driver installed\n", true},
      {"adapter cga\nmouse none\n", 15, "No mouse driver installed\n", true},
  };
  for (const MachineFault& f : faults) {
    SCOPED_TRACE(f.machine);
    for (bool existing : {false, true}) {
      Sandbox box;
      box.write("q.txt", "Hello.|D\nHow many?|9\n");
      if (existing) box.write("d.txt", "\r\n000001 ");
      std::string script = std::string(f.machine) + "last final.png\n" + kClickNext + "type 5\nkey Enter\n";
      Outcome r = qtest::run_session(box, {"q.txt", "d.txt"}, script);
      EXPECT_EQ(r.status, f.status);
      EXPECT_EQ(r.out, f.message);
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(box.exists("d.txt"));
      EXPECT_EQ(box.read("d.txt"), existing ? "\r\n000001 " : "");
      EXPECT_EQ(box.exists("final.png"), f.graphics_left);
      if (f.graphics_left) {
        qtest::Picture pic = qtest::load_png(box.path("final.png"));
        ASSERT_TRUE(pic.ok());
        EXPECT_EQ(pic.white_in(0, 0, pic.width - 1, pic.height - 1), 0) << "nothing was drawn yet";
      }
    }
  }
}

// Both of the program's own ends pass through the exit handler exactly once:
// the records still buffered reach the file when it is closed, graphics mode is
// left (the final picture is written), and nothing is printed.
TEST(Shutdown, NormalEndClosesEverything) {
  Sandbox box;
  box.write("q.txt", "How many?|9\nAnd now?|9\n");
  Outcome r = qtest::run_session(box, {"q.txt", "d.txt"},
                                 "last final.png\nwait 50\ntype 4\nkey Enter\nwait 50\ntype 7\nkey Enter\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(box.read("d.txt"), "\r\n" + qtest::records({4, 7}));
  EXPECT_TRUE(qtest::load_png(box.path("final.png")).ok());
}

TEST(Shutdown, UnrecognisedKindEndClosesEverything) {
  Sandbox box;
  box.write("q.txt", "How many?|9\nWhat?|X\n");
  Outcome r = qtest::run_session(box, {"q.txt", "d.txt"},
                                 "last final.png\nwait 50\ntype 4\nkey Enter\nwait 500\nkey Space\n");
  EXPECT_EQ(r.status, 200) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(box.read("d.txt"), "\r\n" + qtest::records({4}));
  qtest::Picture pic = qtest::load_png(box.path("final.png"));
  ASSERT_TRUE(pic.ok());
  EXPECT_EQ(pic.white_in(0, 60, pic.width - 1, pic.height - 1), 0) << "the message screen was the last";
}

// The flick threshold, seen through a rating page. The first press marks the
// left end; a move of exactly the threshold must not reach NEXT, so the second
// press marks the right end; a move of one more does, and the click records
// the right end. A threshold read wrongly either records 000000 (the first move
// flicked) or never gets to NEXT (the session runs out, status 3).
std::string threshold_script(int threshold) {
  return "wait 100\ngoto 6 243\npress left\nwait 100\nrelease left\nwait 100\n"
         "move 0 " + std::to_string(threshold) + "\nwait 100\n"
         "goto 632 243\npress left\nwait 100\nrelease left\nwait 100\n"
         "move 0 " + std::to_string(threshold + 1) + "\nwait 100\n"
         "press left\nwait 100\nrelease left\nwait 100\n";
}

struct ThresholdCase {
  std::vector<std::string> extra;  // arguments after the two file names
  int threshold;
};

TEST(FlickThreshold, ThirdArgumentReducedInto16Bits) {
  const ThresholdCase cases[] = {
      {{}, 10},
      {{"25"}, 25},
      {{"70000"}, 4464},
      {{"65561"}, 25},
      {{"-65511"}, 25},
      {{" \t\n+25 mickeys"}, 25},
      {{"0025"}, 25},
      {{"1000000000000000000025"}, 25},  // 10^21 is 0 modulo 65536: no saturation
      {{"abc"}, 0},
      {{"--5"}, 0},
      {{""}, 0},
      {{"25", "40"}, 10},
      {{"25", "40", "x"}, 10},
      {{"32766"}, 32766},
  };
  for (const ThresholdCase& c : cases) {
    std::string shown;
    for (auto& a : c.extra) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    Sandbox box;
    box.write("q.txt", "Rate it.|A\n");
    std::vector<std::string> args{"q.txt", "d.txt"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Outcome r = qtest::run_session(box, args, threshold_script(c.threshold));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(box.read("d.txt"), "\r\n" + qtest::records({100000}));
  }
}

// A negative threshold: no motion at all is more than it, so a marked point
// goes to NEXT at once, and NEXT hands back at once unless the mouse moves down
// by at least the threshold's magnitude in the interval in which the button
// goes down. The button is held on the line until NEXT has taken over.
TEST(FlickThreshold, NegativeValuesKeepTheirSign) {
  struct Case {
    const char* arg;
    int move;
    bool clicked;
  };
  const Case cases[] = {
      {"-3", 3, true},  {"-3", 2, false},   {"65533", 3, true}, {"65533", 2, false},
      {"99999999999999999999", 1, true},  // 10^20 - 1 is 65535 modulo 65536: -1
      {"0", 3, false},  {"10", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.arg) + " move " + std::to_string(c.move));
    Sandbox box;
    box.write("q.txt", "Rate it.|A\n");
    std::string script = "wait 100\ngoto 319 243\npress left\nwait 100\nrelease left\nwait 20\n"
                         "move 0 " + std::to_string(c.move) + "\npress left\nwait 100\nrelease left\nwait 100\n";
    Outcome r = qtest::run_session(box, {"q.txt", "d.txt", c.arg}, script);
    EXPECT_EQ(r.status, c.clicked ? 0 : 3) << r.err;
    // The run line is on disk as soon as the run begins, also when the session ends it.
    EXPECT_EQ(box.read("d.txt"), c.clicked ? "\r\n" + qtest::records({50000}) : "\r\n");
  }
}

}  // namespace
