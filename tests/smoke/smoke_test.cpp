// The shortest run there is: one display page, clicked through.
#include <gtest/gtest.h>

#include "tests/support/harness.h"

TEST(Smoke, DisplayPageClickedThrough) {
  qtest::Sandbox box;
  box.write("q.txt", "Hello.|D\n");
  auto r = qtest::run_session(box, {"q.txt", "d.txt"}, "wait 100\npress left\nwait 100\nrelease left\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(box.read("d.txt"), "\r\n");
}
