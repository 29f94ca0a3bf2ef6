// The example that ships with the program: examples/course.session answers
// examples/course.txt as its comments say, so the replay a newcomer is shown
// first must keep giving those answers and those pictures.
#include <gtest/gtest.h>

#include "tests/support/harness.h"

TEST(Example, CourseSessionGivesItsAnswersAndPictures) {
  const std::string examples = QSURVEY_EXAMPLES_DIR;
  qtest::Sandbox box;
  auto r = qtest::run(qtest::qsurvey_binary(), {examples + "/course.txt", "answers.txt"}, box.dir(),
                      {{"QSURVEY_SCRIPT", examples + "/course.session"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out + r.err, "");
  // The run line, then the agreement a quarter along the line, the satisfaction
  // near its right end and 5 workshops; the display pages record nothing.
  EXPECT_EQ(box.read("answers.txt"), "\r\n024920 078913 000005 ");
  for (const char* page : {"page-1-welcome.png", "page-2-agreement.png", "page-3-satisfaction.png",
                           "page-4-workshops.png", "page-5-thanks.png"})
    EXPECT_TRUE(box.exists(page)) << page;
}
