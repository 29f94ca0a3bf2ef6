// qsurvey-data through its binary: a data file written by real runs read back
// to the answers given, older files, malformed records, the column names and
// run checks that a question file brings, JSON, the summary and usage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace {

using qtest::Outcome;
using qtest::Sandbox;

Outcome data(const Sandbox& box, std::vector<std::string> args) {
  return qtest::run(qtest::tool_binary("qsurvey-data"), args, box.dir());
}

const std::string kClickNext = "wait 100\npress left\nwait 100\nrelease left\nwait 100\n";
std::string type_number(long v) { return "wait 50\ntype " + std::to_string(v) + "\nkey Enter\n"; }
// A one-row rating page on VGA: the line at y = 243, x 6 gives 0, 319 50000, 632 100000.
std::string rate_at(int x) {
  return "wait 100\ngoto " + std::to_string(x) + " 243\npress left\nwait 100\nrelease left\nmove 0 30\n" + kClickNext;
}

// Twelve recording pages, so the run wraps its line, between display pages.
struct Questionnaire {
  std::string questions;
  std::vector<bool> rating;  // per recording page
};
Questionnaire twelve() {
  Questionnaire q;
  q.questions = "Welcome, and thank you.|D\n";
  for (int i = 1; i <= 12; ++i) {
    bool rating = i % 3 == 0;
    q.questions += rating ? "Statement " + std::to_string(i) + ", agreed?|" + (i % 2 ? "A" : "s") + "\n"
                          : "Question " + std::to_string(i) + ": how many?|" + std::to_string(100 + i) + "\n";
    q.rating.push_back(rating);
    if (i == 6) q.questions += "Half way.|D\n";
  }
  q.questions += "Thank you.|D\n";
  return q;
}

std::string answer(const Questionnaire& q, const std::vector<long>& values, size_t stop_after = 99) {
  std::string s = kClickNext;
  for (size_t i = 0; i < values.size(); ++i) {
    if (q.rating[i]) s += rate_at(values[i] == 0 ? 6 : values[i] == 50000 ? 319 : 632);
    else s += type_number(values[i]);
    if (i + 1 == stop_after) return s + "key Esc\n" + kClickNext;
    if (i == 5) s += kClickNext;
  }
  return s + kClickNext;
}

std::string csv_row(int run, int line, const std::vector<long>& values, size_t columns) {
  std::string s = std::to_string(run) + "," + std::to_string(line);
  for (size_t i = 0; i < columns; ++i) s += "," + (i < values.size() ? std::to_string(values[i]) : std::string());
  return s + "\r\n";
}

// Two full runs and one ended by Esc, appended by the program to one file, come
// back as the answers given; the short run is reported.
TEST(Data, RealRunsRoundTripToTheAnswersGiven) {
  Sandbox box;
  Questionnaire q = twelve();
  box.write("q.txt", q.questions);
  const std::vector<long> first = {5, 17, 0, 101, 2, 50000, 3, 8, 100000, 110, 111, 50000};
  const std::vector<long> second = {1, 2, 100000, 4, 5, 0, 7, 8, 50000, 10, 11, 0};
  const std::vector<long> third = {42, 43, 50000, 44};
  ASSERT_EQ(qtest::run_session(box, {"q.txt", "d.txt"}, answer(q, first)).status, 0);
  ASSERT_EQ(qtest::run_session(box, {"q.txt", "d.txt"}, answer(q, second)).status, 0);
  Outcome r3 = qtest::run_session(box, {"q.txt", "d.txt"}, answer(q, third, 4));
  ASSERT_EQ(r3.status, 0) << r3.err;
  ASSERT_EQ(box.read("d.txt").substr(0, 2 + 9 * 7 + 2), "\r\n" + qtest::records({5, 17, 0, 101, 2, 50000, 3, 8, 100000}) + "\r\n");

  Outcome plain = data(box, {"d.txt"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  std::string header = "run,line";
  for (int i = 1; i <= 12; ++i) header += ",record " + std::to_string(i);
  EXPECT_EQ(plain.out, header + "\r\n" + csv_row(1, 2, first, 12) + csv_row(2, 4, second, 12) + csv_row(3, 6, third, 12));

  Outcome named = data(box, {"d.txt", "--questions", "q.txt"});
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.err, "d.txt:6: run 3 holds 4 records, the questionnaire 12: ended early (Esc, an unrecognised page or a break)\n");
  EXPECT_EQ(named.out.substr(0, named.out.find("\r\n")),
            "run,line,page 2 (1..101) Question 1: how many?,page 3 (1..102) Question 2: how many?,"
            "\"page 4 (A) Statement 3, agreed?\",page 5 (1..104) Question 4: how many?,page 6 (1..105) Question 5: "
            "how many?,\"page 7 (S) Statement 6, agreed?\",page 9 (1..107) Question 7: how many?,page 10 (1..108) "
            "Question 8: how many?,\"page 11 (A) Statement 9, agreed?\",page 12 (1..110) Question 10: how many?,"
            "page 13 (1..111) Question 11: how many?,\"page 14 (S) Statement 12, agreed?\"");
  EXPECT_EQ(named.out.substr(named.out.find("\r\n") + 2), plain.out.substr(plain.out.find("\r\n") + 2));
}

// What the program writes and what older files hold read alike: bare line feeds,
// a Ctrl-Z at the end, a continuation line of only its seven blanks, runs with
// no record.
TEST(Data, OlderFilesAndEveryShapeOfARun) {
  const std::string crlf = "\r\n" + qtest::records({45210, 100000, 3, 0, 72500, 1, 50000, 12, 99999}) +
                           "\r\n       " + qtest::records({13800, 4}) + "\r\n\r\n" +
                           qtest::records({87654, 100000, 1, 2, 3, 4, 5, 6, 7}) + "\r\n       \r\n" +
                           qtest::records({9});
  std::string lf;
  for (char c : crlf)
    if (c != '\r') lf += c;
  const std::string expected =
      "run,line,record 1,record 2,record 3,record 4,record 5,record 6,record 7,record 8,record 9,record 10,record 11\r\n"
      "1,2,45210,100000,3,0,72500,1,50000,12,99999,13800,4\r\n"
      "2,4,,,,,,,,,,,\r\n"
      "3,5,87654,100000,1,2,3,4,5,6,7,,\r\n"
      "4,7,9,,,,,,,,,,\r\n";
  for (const std::string& file : {crlf, lf, lf + "\x1a", crlf + "\x1a"}) {
    SCOPED_TRACE(testing::PrintToString(file));
    Sandbox box;
    box.write("d.txt", file);
    Outcome r = data(box, {"d.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected);
  }
  Sandbox box;
  box.write("empty.txt", "");
  box.write("one.txt", "\r\n");
  EXPECT_EQ(data(box, {"empty.txt"}).out, "run,line\r\n");
  EXPECT_EQ(data(box, {"one.txt"}).out, "run,line\r\n1,2\r\n");
}

TEST(Data, MalformedRecordsAreReportedAndTheRestIsRead) {
  Sandbox box;
  box.write("d.txt", "\r\n050000 0x0001 000007 12345 \r\n       000002 100001 \r\n000003\r\n\x1a" "000009 ");
  Outcome r = data(box, {"d.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "d.txt:5: a Ctrl-Z ends the file here; the 7 bytes after it are not read\n"
            "d.txt:2:8: malformed record '0x0001' (a record is six digits and a blank)\n"
            "d.txt:2:22: malformed record '12345' (a record is six digits and a blank)\n"
            "d.txt:3:15: record 100001 is above 100000, more than any page records\n");
  EXPECT_EQ(r.out,
            "run,line,record 1,record 2,record 3,record 4,record 5,record 6\r\n"
            "1,2,50000,,7,,2,\r\n"
            "2,4,3,,,,,\r\n"
            "3,5,,,,,,\r\n");
}

TEST(Data, QuestionsCheckTheRecordsAgainstTheirPages) {
  Sandbox box;
  box.write("q.txt", "Rate it.|A\nHow many, \"roughly\"?|9\n");
  box.write("d.txt", "\r\n050000 000010 \r\n000000 000009 000001 \r\n100000 000009 ");
  Outcome r = data(box, {"d.txt", "--questions=q.txt", "--format", "json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "d.txt:3: run 2 holds 3 records, the questionnaire 2: more than its pages record (written with another "
            "question file?)\n"
            "d.txt:2: run 1: record 10 for page 2 lies outside 1..9\n");
  EXPECT_EQ(r.out,
            "{\"file\": \"d.txt\", \"columns\": [\n"
            "  {\"column\": 1, \"name\": \"page 1 (A) Rate it.\", \"page\": 1, \"kind\": \"A\", \"line\": 1, \"text\": \"Rate it.\"},\n"
            "  {\"column\": 2, \"name\": \"page 2 (1..9) How many, \\\"roughly\\\"?\", \"page\": 2, \"kind\": \"9\", \"line\": 2, "
            "\"text\": \"How many, \\\"roughly\\\"?\"},\n"
            "  {\"column\": 3, \"name\": \"record 3\"}\n"
            "], \"runs\": [\n"
            "  {\"run\": 1, \"line\": 2, \"records\": [50000, 10]},\n"
            "  {\"run\": 2, \"line\": 3, \"records\": [0, 9, 1]},\n"
            "  {\"run\": 3, \"line\": 4, \"records\": [100000, 9]}\n"
            "]}\n");

  // A page that ends every run: the columns stop before it.
  box.write("q2.txt", "Rate it.|A\nOops|x\nNever reached|S\n");
  box.write("d2.txt", "\r\n050000 ");
  r = data(box, {"d2.txt", "--questions", "q2.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "q2.txt:2: warning: every run ends at page 2 (status 200); later pages have no column\n");
  EXPECT_EQ(r.out, "run,line,page 1 (A) Rate it.\r\n1,2,50000\r\n");
}

TEST(Data, SummaryGivesCountMeanMedianMinimumAndMaximum) {
  Sandbox box;
  box.write("d.txt", "\r\n000001 000010 \r\n000002 000020 000005 \r\n000004 \r\n000003 0x \r\n");
  Outcome r = data(box, {"d.txt", "--summary"});
  EXPECT_EQ(r.status, 1);  // the malformed record
  EXPECT_EQ(r.out,
            "column,name,count,mean,median,minimum,maximum\r\n"
            "1,record 1,4,2.5,2.5,1,4\r\n"
            "2,record 2,2,15,15,10,20\r\n"
            "3,record 3,1,5,5,5,5\r\n");
  r = data(box, {"d.txt", "--summary", "--format", "json"});
  EXPECT_EQ(r.out,
            "{\"file\": \"d.txt\", \"runs\": 5, \"columns\": [\n"
            "  {\"column\": 1, \"name\": \"record 1\", \"count\": 4, \"mean\": 2.5, \"median\": 2.5, \"minimum\": 1, \"maximum\": 4},\n"
            "  {\"column\": 2, \"name\": \"record 2\", \"count\": 2, \"mean\": 15, \"median\": 15, \"minimum\": 10, \"maximum\": 20},\n"
            "  {\"column\": 3, \"name\": \"record 3\", \"count\": 1, \"mean\": 5, \"median\": 5, \"minimum\": 5, \"maximum\": 5}\n"
            "]}\n");
}

TEST(Data, UsageAndUnreadableFiles) {
  Sandbox box;
  box.write("d.txt", "\r\n000001 ");
  EXPECT_EQ(data(box, {"--help"}).status, 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"d.txt", "--format", "xml"}, {"d.txt", "--questions"}, {"d.txt", "e.txt"},
        {"d.txt", "--sum"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    Outcome r = data(box, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("usage: qsurvey-data"), std::string::npos);
  }
  Outcome r = data(box, {"none.txt"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "qsurvey-data: none.txt: cannot read the data file: No such file or directory\n");
  r = data(box, {"d.txt", "--questions", "none.txt"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "qsurvey-data: none.txt: cannot open the question file: No such file or directory\n");
}

}  // namespace
