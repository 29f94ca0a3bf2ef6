// The screen of a run that cannot go on, as the reliability tests expect it:
// the message at the top left, "Press any key to exit." at y = 50, white on
// black, and nothing else.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>

#include "tests/support/harness.h"

namespace qtest {

inline void expect_exit_screen(const Picture& p, size_t message_length) {
  ASSERT_TRUE(p.ok());
  int top = p.white_in(0, 0, int(message_length) * 8 - 1, 7);
  int bottom = p.white_in(0, 50, 22 * 8 - 1, 57);
  EXPECT_GT(top, 0);
  EXPECT_GT(bottom, 0);
  EXPECT_EQ(p.white_in(0, 0, p.width - 1, p.height - 1), top + bottom) << "more on the screen than the two lines";
}

}  // namespace qtest
