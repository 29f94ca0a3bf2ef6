// Any question file, answered by a respondent who answers whatever page is shown,
// ends with status 0 (the file's end) or 200 (a page the program cannot show),
// never hangs and never crashes, and leaves a data file of whole records.
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "tests/support/harness.h"

namespace {

// Bytes that a question file is made of, weighted toward what shapes pages: line
// ends, response bars, kind characters and digits, and the bytes that text mode
// treats specially (CR, Ctrl-Z, NUL), plus any byte at all.
std::string random_question_file(std::mt19937& random) {
  static const std::string kText = "abc xyz How many? 0123456789";
  static const std::string kKinds = "DASdasXx 0123456789\xe9";
  std::string q;
  int pieces = std::uniform_int_distribution<int>(0, 40)(random);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  for (int i = 0; i < pieces; ++i) {
    switch (pick(12)) {
      case 0: case 1: case 2: q += kText.substr(size_t(pick(int(kText.size())))); break;
      case 3: case 4: q += "|"; q += kKinds[size_t(pick(int(kKinds.size())))]; break;
      case 5: q += '|', q.append(size_t(1 + pick(30)), char('0' + pick(10))); break;
      case 6: case 7: q += "\n"; break;
      case 8: q += "\r"; break;
      case 9: q += std::string(size_t(pick(300)), char('a' + pick(26))); break;
      case 10: q += char(pick(256)); break;
      default: q += pick(8) == 0 ? std::string("\x1a") : std::string(1, '\0'); break;
    }
    if (pick(3) == 0) q += "|D\n";
  }
  return q;
}

// One round answers any kind of page: a press (NEXT on a display page, the point
// on a rating line), a downward flick and a press on NEXT, then 1 and Enter for a
// numeric page. Rounds that a page does not use are taken by the pages after it.
std::string answer_anything(size_t rounds) {
  std::string s = "wait 100\n";
  for (size_t i = 0; i < rounds; ++i)
    s += "press left\nwait 100\nrelease left\nwait 100\nmove 0 200\nwait 100\npress left\nwait 100\n"
         "release left\nwait 100\ntype 1\nkey Enter\nwait 100\n";
  return s;
}

TEST(AnyQuestionFile, EndsWithStatus0Or200AndWholeRecords) {
  std::mt19937 random(1234567);
  const std::regex whole_records("\r\n(([0-9]{6} ){9}\r\n {7}(([0-9]{6} ){8}\r\n {7})*([0-9]{6} ){0,8}|([0-9]{6} ){0,9})");
  int ended_at_file_end = 0, records = 0;
  for (int trial = 0; trial < 120; ++trial) {
    std::string q = random_question_file(random);
    SCOPED_TRACE(testing::PrintToString(q));
    qtest::Sandbox box;
    box.write("q.txt", q);
    size_t pages = 1;
    for (char c : q) pages += c == '|' || c == '\n';
    qtest::Outcome r = qtest::run_session(box, {"q.txt", "d.txt"}, answer_anything(2 * pages + 2));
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
