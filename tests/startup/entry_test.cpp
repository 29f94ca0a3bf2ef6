// The program's main as a tool or another entry runs it: in the caller's own
// process, under a device the caller has put in use, to the same end and the
// same data file as the shipped binary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/boot.h"
#include "platform/device.h"
#include "tests/support/harness.h"

TEST(ProgramEntry, RunsInTheCallersProcessUnderItsDevice) {
  qtest::Sandbox box;
  box.write("q.txt", "Hello.|D\nHow many?|9\n");
  std::string questions = box.path("q.txt").string(), data = box.path("d.txt").string();
  std::string name = "qsurvey";
  char* argv[] = {name.data(), questions.data(), data.data(), nullptr};
  // In a child process: the program's exit handler belongs to the process it runs in.
  EXPECT_EXIT(
      {
        device::use_script_text("wait 100\npress left\nwait 100\nrelease left\nwait 200\ntype 7\nkey Enter\n",
                                "entry test");
        std::exit(qsurvey_main(3, argv));
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(box.read("d.txt"), "\r\n000007 ");
}
