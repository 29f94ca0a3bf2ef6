// qsurvey-times: rows per page from a replay, agreeing with the data file's
// records and with the waits of the script that answered the pages; the check
// that a recording belongs to the question file; mousetrap's long format.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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
  } want[] = {{"D", 400, 400, 0, 0, 0, 0}, {"A", 800, 1700, 2, 3, 0, 0}, {"99", 2100, 2200, 0, 0, 3, 2}};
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
  // No page appears before the one before it was answered.
  EXPECT_GE(ms(rows[1], "shown_at_ms"), ms(rows[0], "answered_at_ms"));
  EXPECT_GE(ms(rows[2], "shown_at_ms"), ms(rows[1], "answered_at_ms"));
  EXPECT_EQ(rows[0].at("value"), "");
  EXPECT_EQ(rows[2].at("value"), "7");
}

// A recording leaves out an input's wall-clock time where it is the line
// above's: the release of NEXT here came in the press's millisecond. A page
// is answered by the press on NEXT, which the program takes.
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
  EXPECT_EQ(rows[0].at("answered_at_ms"), "400");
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
  auto record = [](const std::string& value) { return std::string(6 - value.size(), '0') + value; };
  EXPECT_EQ(data, "\r\n" + record(rows[1].at("value")) + " " + record(rows[2].at("value")) + " ");
  long first[] = {400, 800, 2100}, answered[] = {400, 1700, 2200};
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

// The pointer as the program saw it: where the page put it (the middle of the
// line), where the respondent moved it, held in NEXT's corner by the program
// after each flick, and at the answer.
TEST(Times, MousetrapLongFormatHasOneTrajectoryPerRatingPage) {
  Sandbox box;
  box.write("q.txt", kQuestions);
  box.write("answers.session", kScript);
  qtest::Outcome r = times(box, {"answers.session", "--questions", "q.txt", "--format", "mousetrap"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "mt_id,mt_seq,timestamps,xpos,ypos\r\n"
            "answers.session:2,1,551,320,243\r\n"   // onset
            "answers.session:2,2,806,100,243\r\n"
            "answers.session:2,3,1010,300,243\r\n"
            "answers.session:2,4,1163,301,465\r\n"  // the flick: the program holds it in NEXT
            "answers.session:2,5,1364,301,243\r\n"
            "answers.session:2,6,1568,301,465\r\n"
            "answers.session:2,7,1718,301,465\r\n");  // the answer
}

TEST(Times, JsonHelpVersionAndUsage) {
  Sandbox box;
  box.write("q.txt", kQuestions);
  box.write("answers.session", kScript);
  qtest::Outcome r = times(box, {"answers.session", "--questions", "q.txt", "--format", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A hand-written script names no data file: no key to join.
  EXPECT_EQ(r.out.rfind("[\n  {\"run_key\": null, \"recording\": \"answers.session\", \"run_start\": null, "
                        "\"questions_sha256\": \"2f5d5f729d7c757d394b43cc8bf7e40eef2ee0c05b1edd16c4a77dfd10e347e6\", \"page\": 1, \"kind\": \"D\"", 0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("\"value\": 7,"), std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - 4), "}\n]\n");

  r = times(box, {"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "qsurvey-times " QSURVEY_VERSION "\n");
  r = times(box, {"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("usage: qsurvey-times [--station NAME] RECORDING|FOLDER..."), std::string::npos);
  for (std::vector<std::string> bad : {std::vector<std::string>{}, {"x.session", "--format", "xml"}, {"--bogus"}}) {
    r = times(box, bad);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// A station's recording is keyed by the data file its header names and where
// the run began there, after --station's name; every string of the JSON is
// the UTF-8 of what it stands for (a recording's name as the file system has
// it); a question file saved as UTF-8 is warned about once.
TEST(Times, RunKeyAndTextOfEveryRow) {
  Sandbox box;
  record_answers(box);
  std::filesystem::rename(box.path("run.session"), box.path("K\xc3\xbc" "che.session"));
  qtest::Outcome r = times(box, {"--station", "hall", "K\xc3\xbc" "che.session", "--format", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("[\n  {\"run_key\": \"hall/d@0\", \"recording\": \"K\xc3\xbc" "che.session\", ", 0), 0u) << r.out;
  box.write("K\xc3\xbc" "che.fields", "pid=\xc3\xa9t\xc3\xa9\n");
  r = times(box, {"K\xc3\xbc" "che.session", "K\xc3\xbc" "che.session"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qsurvey-times: K\xc3\xbc" "che.session: the same file as one given before; replayed once\n");
  std::vector<Row> rows = csv_rows(r.out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2]["run_key"], "d@0");
  EXPECT_EQ(rows[2]["pid"], "\xc3\xa9t\xc3\xa9");

  box.write("u.txt", "Caf\xc3\xa9.|D\nDo you agree?|A\nHow many?|99\n");
  box.write("u.session", kScript);
  r = times(box, {"u.session", "u.session", "--questions", "u.txt"});
  EXPECT_NE(r.err.find("u.txt:1: warning: the question file looks like UTF-8"), std::string::npos) << r.err;
}

// What cannot be read is named with the reason and ends with status 2; a
// replay that cannot be run is an error with its reason, never a success.
TEST(Times, FilesThatCannotBeReadAndReplaysThatCannotRun) {
  Sandbox box;
  box.write("q.txt", kQuestions);
  box.write("answers.session", kScript);
  std::filesystem::create_directory(box.path("folder"));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string error;
  } cases[] = {
      {{"missing.session"}, 2, "missing.session: No such file or directory"},
      {{"folder"}, 2, "no recording found in the folders and lists given"},
      {{"/dev/zero"}, 2, "/dev/zero: larger than 64 MiB, the most a session script holds"},
      {{"answers.session", "--questions", "/dev/zero"}, 2,
       "answers.session: cannot read the question file /dev/zero: not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    qtest::Outcome r = times(box, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "qsurvey-times: " + c.error + "\n");
  }
  // Too few files to open for the replay's own: the numbers below 6, none
  // inherited but the standard three, leave room for the tool's own few (the
  // sanitizers, where built in, test memory through a pipe: two spare).
  std::string starved =
      "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n 6; "
      "exec \"$0\" answers.session --questions q.txt";
  qtest::Outcome r = qtest::run("/bin/sh", {"-c", starved, qtest::tool_binary("qsurvey-times")}, box.dir());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("qsurvey-times: answers.session: cannot ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(": Too many open files\n"), std::string::npos) << r.err;
}

// The output is refused before a byte is written when it is one of the
// inputs, under any of its names.
TEST(Times, OutputOverAnInputIsRefused) {
  Sandbox box;
  record_answers(box);
  std::filesystem::create_hard_link(box.path("q.txt"), box.path("q-link.txt"));
  std::filesystem::create_symlink("run.session", box.path("run-link.session"));
  std::string recording = box.read("run.session"), questions = box.read("q.txt");
  for (std::vector<std::string> args : {std::vector<std::string>{"run.session", "--output", "run.session"},
                                        {"run.session", "--output", "run-link.session"},
                                        {"run.session", "--questions", "q.txt", "--output", "q-link.txt"},
                                        {"run.session", "--output", "q.txt"},  // the question file it names
                                        {".", "--output", "run.session"}}) {  // a recording of the folder given
    SCOPED_TRACE(args.back());
    qtest::Outcome r = times(box, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "qsurvey-times: " + args.back() + ": the output would overwrite an input file\n");
    EXPECT_EQ(box.read("run.session"), recording);
    EXPECT_EQ(box.read("q.txt"), questions);
  }
}

// `recording` with its question file `questions` through qsurvey-times: the
// outcome and the CSV rows.
std::vector<Row> rows_of(const Sandbox& box, const std::string& questions, const std::string& recording,
                         qtest::Outcome& r) {
  box.write("q.txt", questions);
  box.write("run.session", recording);
  r = times(box, {"run.session", "--questions", "q.txt"});
  return csv_rows(r.out);
}

// Replaying takes what the script says the respondent did and nothing more:
// no pictures left in the current folder, no failure over a comment mark
// with nothing after it.
TEST(Times, ReplayWritesNoPicturesAndTakesAnEmptyComment) {
  Sandbox box;
  qtest::Outcome r;
  std::vector<Row> rows = rows_of(box, "Read me.|D\nThank you.|D\n",
                                  "wait 400\nsnap page.png\npress left # \nwait 100\nrelease left\nlast end.png\n", r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(rows.size(), 2u) << r.out;
  EXPECT_FALSE(std::filesystem::exists(box.path("page.png")));
  EXPECT_FALSE(std::filesystem::exists(box.path("end.png")));
}

// A window's or a browser's run's program time counts polls: its rows' times
// are the inputs' wall-clock times, so that response_ms is the respondent's
// time there too.
TEST(Times, WindowAndBrowserRecordingTimesAreTheRespondentsMilliseconds) {
  for (const char* device : {"window", "web"}) {
    SCOPED_TRACE(device);
    Sandbox box;
    std::string rec =
        std::string("# qsurvey recording\n# device: ") + device + "\n# started: 2026-12-24T12:00:00.000Z\n"
        "wait 400\npress left  # 2026-12-24T12:00:02.000Z\nwait 100\nrelease left  # 2026-12-24T12:00:02.100Z\n"
        "wait 300\nkey 4  # 2026-12-24T12:00:09.000Z\nwait 200\nkey 2  # 2026-12-24T12:00:15.500Z\n"
        "wait 100\nkey Enter  # 2026-12-24T12:00:16.497Z\n";
    qtest::Outcome r;
    std::vector<Row> rows = rows_of(box, "Read me.|D\nHow many?|99\n", rec, r);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(rows.size(), 2u) << r.out;
    EXPECT_EQ(rows[0].at("answered_at_ms"), "2000");
    EXPECT_EQ(rows[0].at("response_ms"), "2000");
    EXPECT_EQ(rows[1].at("shown_at_ms"), "2000");
    EXPECT_EQ(rows[1].at("first_press_ms"), "9000");
    EXPECT_EQ(rows[1].at("answered_at_ms"), "16497");
    EXPECT_EQ(rows[1].at("response_ms"), "14497");
    EXPECT_EQ(rows[1].at("response_wall_ms"), "14497");
  }
}

// A killed run's recording, finished by its sealer, says how far the data
// file got: the rows end there, as the run did.
TEST(Times, KilledRunsRowsEndWhereItsDataFileDid) {
  Sandbox box;
  qtest::Outcome r;
  std::vector<Row> rows = rows_of(box, "How many?|9\nAnd now?|9\n",
                                  "wait 100\ntype 3\nkey Enter\nwait 100\ntype 4\nkey Enter\ndata 9\ncheck 1\nbreak 137\n", r);
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(rows.size(), 2u) << r.out;
  EXPECT_EQ(rows[0].at("value"), "3");
  EXPECT_EQ(rows[1].at("value"), "");
}

}  // namespace
