// Any question file, answered by a respondent who answers whatever page is shown,
// ends with status 0 (the file's end) or 200 (a page the program cannot show),
// never hangs and never crashes, and leaves a data file of whole records.
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "tests/support/harness.h"
#include "tests/support/random_sessions.h"

namespace {

TEST(AnyQuestionFile, EndsWithStatus0Or200AndWholeRecords) {
  std::mt19937 random(1234567);
  const std::regex whole_records("\r\n(([0-9]{6} ){9}\r\n {7}(([0-9]{6} ){8}\r\n {7})*([0-9]{6} ){0,8}|([0-9]{6} ){0,9})");
  int ended_at_file_end = 0, records = 0;
  for (int trial = 0; trial < 120; ++trial) {
    std::string q = qtest::random_question_file(random);
    SCOPED_TRACE(testing::PrintToString(q));
    qtest::Sandbox box;
    box.write("q.txt", q);
    size_t pages = 1;
    for (char c : q) pages += c == '|' || c == '\n';
    qtest::Outcome r = qtest::run_session(box, {"q.txt", "d.txt"}, qtest::answer_anything(2 * pages + 2));
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(r.status == 0 || r.status == 200) << r.status << "\n" << r.out << r.err;
    std::string data = box.read("d.txt");
    EXPECT_TRUE(std::regex_match(data, whole_records)) << testing::PrintToString(data);
    ended_at_file_end += r.status == 0;
    for (char c : data) records += c == ' ';
  }
  // How much of the program the files reached: runs that ended at the file's end
  // (the rest met an unusable page), and blanks written (7 a wrap, 1 a record).
  RecordProperty("ended_at_file_end", ended_at_file_end);
  RecordProperty("blanks_written", records);
}

}  // namespace
