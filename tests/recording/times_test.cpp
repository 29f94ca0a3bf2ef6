// qsurvey-times: rows per page from a replay, agreeing with the data file's
// records and with the waits of the script that answered the pages; the check
// that a recording belongs to the question file; mousetrap's long format.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "tests/recording/recording.h"

namespace {

using qtest::Sandbox;

const char kQuestions[] = "Read me.|D\nDo you agree?|A\nHow many?|99\n";

// Answers, with the times of the script's clock noted at the right.
const char kScript[] =
    "wait 400\n"
    "press left\n"      // 400: NEXT on the display page
    "wait 100\n"
    "release left\n"    // 500
    "wait 300\n"
    "goto 100 243\n"
    "press left\n"      // 800: first press on the line
    "wait 100\n"
    "release left\n"
    "wait 100\n"
    "goto 300 243\n"
    "press left\n"      // 1000: a second thought
    "wait 100\n"
    "release left\n"
    "move 0 40\n"       // 1100: down to NEXT ...
    "wait 200\n"
    "move 0 -40\n"      // 1300: ... back up ...
    "wait 200\n"
    "move 0 40\n"       // 1500: ... and down again
    "wait 200\n"
    "press left\n"      // 1700: NEXT
    "wait 100\n"
    "release left\n"    // 1800
    "wait 300\n"
    "type 12\n"         // 2100: first key
    "key Backspace\nkey Backspace\ntype 7\n"
    "wait 100\n"
    "key Enter\n";      // 2200

using Row = std::map<std::string, std::string>;

std::vector<Row> csv_rows(const std::string& csv) {
  std::vector<Row> rows;
  std::istringstream in(csv);
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::istringstream f(line);
    for (std::string field; std::getline(f, field, ',');) fields.push_back(field);
    if (line.back() == ',') fields.push_back("");
    if (names.empty()) {
      names = fields;
      continue;
    }
    Row row;
    for (size_t i = 0; i < names.size() && i < fields.size(); ++i) row[names[i]] = fields[i];
    rows.push_back(row);
  }
  return rows;
}

long ms(const Row& row, const std::string& column) { return std::stol(row.at(column)); }

// kScript answered with a recording, kept as run.session.
void record_answers(const Sandbox& box) {
  box.write("q.txt", kQuestions);
  ASSERT_EQ(rtest::record(box, kScript).status, 0);
  box.write("run.session", rtest::only_recording(box));
}

qtest::Outcome times(const Sandbox& box, const std::vector<std::string>& args) {
  return qtest::run(qtest::tool_binary("qsurvey-times"), args, box.dir());
}

// The script itself, given to qsurvey-times with its question file: the rows'
// times are the script's own.
TEST(Times, RowsFollowTheWaitsOfAHandWrittenScript) {
  Sandbox box;
  box.write("q.txt", kQuestions);
  box.write("answers.session", kScript);
  qtest::Outcome r = times(box, {"answers.session", "--questions", "q.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<Row> rows = csv_rows(r.out);
  ASSERT_EQ(rows.size(), 3u) << r.out;
  struct Want {
    const char* kind;
    long first_press, answered;
    int revisions, flicks, typed, erased;
  } want[] = {{"D", 400, 500, 0, 0, 0, 0}, {"A", 800, 1800, 2, 3, 0, 0}, {"99", 2100, 2200, 0, 0, 3, 2}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i + 1);
    const Row& row = rows[i];
    EXPECT_EQ(row.at("page"), std::to_string(i + 1));
    EXPECT_EQ(row.at("kind"), want[i].kind);
    EXPECT_EQ(ms(row, "first_press_ms"), want[i].first_press);
    EXPECT_EQ(ms(row, "answered_at_ms"), want[i].answered);
    EXPECT_EQ(ms(row, "response_ms"), ms(row, "answered_at_ms") - ms(row, "shown_at_ms"));
    EXPECT_LE(ms(row, "shown_at_ms"), want[i].first_press);
    EXPECT_EQ(row.at("revisions"), std::to_string(want[i].revisions));
    EXPECT_EQ(row.at("flicks"), std::to_string(want[i].flicks));
    EXPECT_EQ(row.at("keys_typed"), std::to_string(want[i].typed));
    EXPECT_EQ(row.at("keys_erased"), std::to_string(want[i].erased));
    EXPECT_EQ(row.at("response_wall_ms"), "");  // no wall-clock times in a hand-written script
  }
  EXPECT_GE(ms(rows[1], "shown_at_ms"), 400);
  EXPECT_GE(ms(rows[2], "shown_at_ms"), 1700);
  EXPECT_EQ(rows[0].at("value"), "");
  EXPECT_EQ(rows[2].at("value"), "000007");
}

// A recording leaves out an input's wall-clock time where it is the line
// above's: the release of NEXT here came in the press's millisecond.
TEST(Times, InputWithoutATimeCameInTheMillisecondOfTheOneAbove) {
  Sandbox box;
  box.write("q.txt", "Read me.|D\nThank you.|D\n");
  box.write("run.session",
            "# qsurvey recording\n# started: 2026-12-24T12:00:00.000Z\nwait 400\n"
            "press left  # 2026-12-24T12:00:00.250Z\nwait 100\nrelease left\n");
  qtest::Outcome r = times(box, {"run.session", "--questions", "q.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<Row> rows = csv_rows(r.out);
  ASSERT_EQ(rows.size(), 2u) << r.out;
  EXPECT_EQ(rows[0].at("answered_at_ms"), "500");
  EXPECT_EQ(rows[0].at("response_wall_ms"), "250");
}

// The same answers recorded: the rows' values are the data file's records,
// their times within one polling interval of the script's, and the run's
// wall-clock start and response times are there.
TEST(Times, RowsOfARecordingAgreeWithTheDataFile) {
  Sandbox box;
  record_answers(box);
  std::string data = box.read("d.txt");
  qtest::Outcome r = times(box, {"run.session", "--output", "rows.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<Row> rows = csv_rows(box.read("rows.csv"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(data, "\r\n" + rows[1].at("value") + " " + rows[2].at("value") + " ");
  long first[] = {400, 800, 2100}, answered[] = {500, 1800, 2200};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(rows[i].at("recording"), "run.session");
    EXPECT_EQ(rows[i].at("run_start"), rtest::header(rtest::only_recording(box), "started"));
    EXPECT_NEAR(ms(rows[i], "first_press_ms"), first[i], 50);
    EXPECT_NEAR(ms(rows[i], "answered_at_ms"), answered[i], 50);
    EXPECT_GE(ms(rows[i], "response_wall_ms"), 0);
  }
  EXPECT_EQ(rows[1].at("flicks"), "3");
  EXPECT_EQ(rows[1].at("revisions"), "2");
}

TEST(Times, AnotherVersionOfTheQuestionFileIsNamedAndNotReplayed) {
  Sandbox box;
  record_answers(box);
  box.write("q2.txt", std::string(kQuestions) + "One more?|A\n");
  qtest::Outcome r = times(box, {"run.session", "--questions", "q2.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("run.session: recorded with another version of the question file q2.txt"), std::string::npos)
      << r.err;
  EXPECT_EQ(csv_rows(r.out).size(), 0u);
  // The file the recording names, changed since.
  box.write("q.txt", std::string(kQuestions) + "\n");
  EXPECT_EQ(times(box, {"run.session"}).status, 1);
}

TEST(Times, MousetrapLongFormatHasOneTrajectoryPerRatingPage) {
  Sandbox box;
  box.write("q.txt", kQuestions);
  box.write("answers.session", kScript);
  qtest::Outcome r = times(box, {"answers.session", "--questions", "q.txt", "--format", "mousetrap"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "mt_id,mt_seq,timestamps,xpos,ypos\r\n"
            "answers.session:2,1,800,100,243\r\n"
            "answers.session:2,2,1000,300,243\r\n"
            "answers.session:2,3,1100,300,243\r\n"
            "answers.session:2,4,1300,301,465\r\n"  // held in NEXT's corner, the upward motion stopped there
            "answers.session:2,5,1500,301,243\r\n");
}

TEST(Times, JsonHelpVersionAndUsage) {
  Sandbox box;
  box.write("q.txt", kQuestions);
  box.write("answers.session", kScript);
  qtest::Outcome r = times(box, {"answers.session", "--questions", "q.txt", "--format", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("[\n  {\"recording\": \"answers.session\", \"run_start\": null, \"page\": 1, \"kind\": \"D\"", 0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("\"value\": \"000007\""), std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - 4), "}\n]\n");

  r = times(box, {"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "qsurvey-times " QSURVEY_VERSION "\n");
  r = times(box, {"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("usage: qsurvey-times RECORDING..."), std::string::npos);
  for (std::vector<std::string> bad : {std::vector<std::string>{}, {"x.session", "--format", "xml"}, {"--bogus"}}) {
    r = times(box, bad);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
  }
  r = times(box, {"missing.session"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("qsurvey-times: missing.session: ", 0), 0u) << r.err;
}

}  // namespace
