// A data file that cannot be written ends the run: the screen says so and waits
// for a key, then, on the text screen, one line names the data file and the
// system's reason, and the status is 16. Records written before the failure stay.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "tests/reliability/exit_screen.h"
#include "tests/support/harness.h"

namespace {

using qtest::Sandbox;

TEST(WriteFailure, FullDeviceEndsTheRunWithStatus16) {
  Sandbox box;
  box.write("q.txt", "How many?|9\n");
  qtest::Outcome r = qtest::run_session(box, {"q.txt", "/dev/full"}, "wait 100\nsnap fail.png\nwait 100\nkey x\n");
  EXPECT_EQ(r.status, 16) << r.err;
  EXPECT_EQ(r.out, "Error writing data file /dev/full: No space left on device\n");
  qtest::expect_exit_screen(qtest::load_png(box.path("fail.png")), 30);
}

// The screen waits for its key like the unrecognised-kind screen: none typed,
// and the session ends it instead.
TEST(WriteFailure, ScreenWaitsForAKey) {
  Sandbox box;
  box.write("q.txt", "How many?|9\n");
  qtest::Outcome r = qtest::run_session(box, {"q.txt", "/dev/full"}, "wait 100\n");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, "");
}

// A small file system that fills up in the middle of a run: the records that
// fitted are kept, the failure is reported when the next one does not fit.
class SmallFileSystem : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = box_.path("mnt");
    std::filesystem::create_directory(dir_);
    if (mount("qsurvey-test", dir_.c_str(), "tmpfs", 0, "size=64k") != 0)
      GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << "); run as root to test a full file system";
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  // Takes every free block of the file system.
  void fill() {
    std::ofstream filler(dir_ / "filler", std::ios::binary);
    std::string block(512, 'x');
    while (filler.write(block.data(), std::streamsize(block.size())) && filler.flush()) {
    }
  }
  Sandbox box_;
  std::filesystem::path dir_;
  bool mounted_ = false;
};

TEST_F(SmallFileSystem, FillingUpKeepsTheRecordsThatFitted) {
  // The data file's last block has room for the run line and three records;
  // the fourth needs a block that the file system no longer has.
  const size_t kBlock = 4096, kRoom = 2 + 3 * 7 + 3;
  std::string earlier(kBlock - kRoom, '0');
  box_.write("mnt/d.txt", earlier);
  fill();
  box_.write("q.txt", "How many?|9\nHow many?|9\nHow many?|9\nHow many?|9\nHow many?|9\n");
  std::string script = "wait 100\n";
  for (int i = 1; i <= 5; ++i) script += "type " + std::to_string(i) + "\nkey Enter\nwait 100\n";
  script += "key x\n";
  qtest::Outcome r = qtest::run_session(box_, {"q.txt", "mnt/d.txt"}, script);
  EXPECT_EQ(r.status, 16) << r.err;
  EXPECT_EQ(r.out, "Error writing data file mnt/d.txt: No space left on device\n");
  std::string data = box_.read("mnt/d.txt");
  std::string kept = earlier + "\r\n" + qtest::records({1, 2, 3});
  EXPECT_EQ(data.substr(0, kept.size()), kept);
  EXPECT_LE(data.size(), kBlock) << "the file grew although the file system is full";
  EXPECT_EQ(data, kept) << "a piece of the record that did not fit stayed in the file";
}

}  // namespace
