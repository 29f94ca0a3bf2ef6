// Answers and times joined on their run's key, as an analyst joins them: a
// study of three stations that all write answers.txt, and a folder of online
// runs (NAME.txt, NAME.session, NAME.end, NAME.fields) exported by
// qsurvey-data and qsurvey-times, each row of times finding its run's answers
// by run_key, with the value the page recorded and the same link fields.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "tests/support/harness.h"

namespace {

using qtest::Sandbox;
using Row = std::map<std::string, std::string>;

const char kQuestions[] = "Welcome.|D\nDo you agree?|A\nHow many?|99\n";

// The welcome page passed, the line pressed at x, the number typed; Esc after
// the rating page when `early`.
std::string answers(int x, int number, bool early) {
  std::string s = "wait 100\npress left\nwait 100\nrelease left\nwait 200\ngoto " + std::to_string(x) +
                  " 243\npress left\nwait 100\nrelease left\nmove 0 40\nwait 200\n";
  if (early) s += "key Esc\n";
  s += "press left\nwait 100\nrelease left\nwait 200\n";
  if (!early) s += "type " + std::to_string(number) + "\nkey Enter\n";
  return s;
}

// A run of qsurvey on `data`, recorded into `rec`; the recording's path.
std::string record_run(const Sandbox& box, const std::string& data, const std::string& rec, const std::string& script) {
  std::filesystem::create_directories(box.path(rec));
  std::set<std::filesystem::path> before;
  for (const auto& e : std::filesystem::directory_iterator(box.path(rec))) before.insert(e.path());
  box.write("session.txt", script);
  qtest::Outcome r = qtest::run(qtest::qsurvey_binary(), {"q.txt", data}, box.dir(),
                                {{"QSURVEY_SCRIPT", "session.txt"}, {"QSURVEY_RECORD", rec}});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const auto& e : std::filesystem::directory_iterator(box.path(rec)))
    if (!before.count(e.path())) return rec + "/" + e.path().filename().string();
  ADD_FAILURE() << "no recording in " << rec;
  return "";
}

std::vector<Row> csv(const std::string& text) {
  std::vector<Row> rows;
  std::vector<std::string> names;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> f;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) f.push_back(cell);
    if (!line.empty() && line.back() == ',') f.push_back("");
    if (names.empty()) {
      names = f;
      continue;
    }
    Row row;
    for (size_t i = 0; i < names.size(); ++i) row[names[i]] = i < f.size() ? f[i] : "";
    rows.push_back(row);
  }
  return rows;
}

TEST(Join, AnswersAndTimesOfStationsAndOnlineRunsJoinOnTheRunKey) {
  Sandbox box;
  box.write("q.txt", kQuestions);
  // Three stations, each its own answers.txt and recordings: a whole run and one ended by Esc.
  for (int s = 1; s <= 3; ++s) {
    const std::string st = std::vector<std::string>{"s1", "s2", "s3"}[size_t(s - 1)];
    std::filesystem::create_directories(box.path(st));
    record_run(box, st + "/answers.txt", st + "/rec", answers(6 + 100 * s, 10 + s, false));
    record_run(box, st + "/answers.txt", st + "/rec", answers(320, 0, true));
  }
  // Online runs as qsurvey-serve leaves them: a browser's recording beside
  // its data file under the run's name, its end and its link's fields.
  std::filesystem::create_directories(box.path("online"));
  const std::vector<std::string> names = {"20261224T120000.123Z-3b677642300f4f3a", "20261224T120100.456Z-00000000000000ff"};
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& n = names[i];
    std::string rec = record_run(box, "online/" + n + ".txt", "tmp", answers(500, 40 + int(i), false));
    std::string text = box.read(rec);
    text.replace(text.find("# device: script"), 16, "# device: web");
    box.write("online/" + n + ".session", text);
    std::filesystem::remove(box.path(rec));
    box.write("online/" + n + ".end", "status=0\nended=complete\nrecording=matches\n");
    box.write("online/" + n + ".fields", "pid=P" + std::to_string(i) + "\n");
  }

  qtest::Outcome a = qtest::run(qtest::tool_binary("qsurvey-data"),
                                {"--station", "s1", "s1/answers.txt", "--station", "s2", "s2/answers.txt", "--station", "s3",
                                 "s3/answers.txt", "online", "--questions", "q.txt"},
                                box.dir());
  ASSERT_EQ(a.status, 0) << a.err;
  qtest::Outcome t = qtest::run(qtest::tool_binary("qsurvey-times"),
                                {"--station", "s1", "s1/rec", "--station", "s2", "s2/rec", "--station", "s3", "s3/rec", "online"},
                                box.dir());
  ASSERT_EQ(t.status, 0) << t.err;

  std::map<std::string, Row> by_key;
  for (const Row& r : csv(a.out)) EXPECT_TRUE(by_key.emplace(r.at("run_key"), r).second) << "two runs keyed " << r.at("run_key");
  ASSERT_EQ(by_key.size(), 8u);
  std::set<std::string> timed;
  size_t joined = 0;
  for (const Row& r : csv(t.out)) {
    SCOPED_TRACE(r.at("recording") + " page " + r.at("page"));
    ASSERT_TRUE(by_key.count(r.at("run_key"))) << r.at("run_key");
    const Row& run = by_key.at(r.at("run_key"));
    timed.insert(r.at("run_key"));
    EXPECT_EQ(r.at("pid"), run.at("pid"));
    EXPECT_EQ(r.at("questions_sha256").size(), 64u);
    if (r.at("kind") == "D") continue;
    EXPECT_EQ(r.at("value"), run.at("p" + r.at("page")));
    ++joined;
  }
  EXPECT_EQ(timed.size(), by_key.size());  // every run has its times
  EXPECT_EQ(joined, 3u * 2 + 3 + 2 * 2);   // whole runs: two answers each; an early run: one
  EXPECT_EQ(by_key.at("s3/answers@0").at("p3"), "13");
  EXPECT_EQ(by_key.at("s3/answers@0").at("ended"), "complete");
  EXPECT_EQ(by_key.at(names[1]).at("p3"), "41");
  EXPECT_EQ(by_key.at(names[1]).at("pid"), "P1");
  int early = 0;
  for (const auto& [key, run] : by_key) early += run.at("ended") == "early";
  EXPECT_EQ(early, 3);

  // The join as docs/data.md writes it in pandas (Debian's python3-pandas), and
  // the Stata file read with its rating values as numbers, not categories.
  if (qtest::run("/usr/bin/python3", {"-c", "import pandas"}, box.dir()).status == 0) {
    box.write("answers.csv", a.out);
    box.write("times.csv", t.out);
    qtest::Outcome dta = qtest::run(qtest::tool_binary("qsurvey-data"),
                                    {"--station", "s1", "s1/answers.txt", "online", "--questions", "q.txt", "--format",
                                     "dta", "--output", "answers.dta"},
                                    box.dir());
    ASSERT_EQ(dta.status, 0) << dta.err;
    const char* script =
        "import pandas as pd\n"
        "both = pd.read_csv('times.csv').merge(pd.read_csv('answers.csv'), on='run_key')\n"
        "rated = both[both.kind == 'A']\n"
        "assert len(rated) == 8 and (rated.value.astype(float) == rated.p2.astype(float)).all()\n"
        "d = pd.read_stata('answers.dta', convert_categoricals=False)\n"
        "assert d.p2.dtype.kind in 'if', d.p2.dtype\n"
        "print(len(both), len(d), d.p2.dtype.kind, d.loc[d.run_key == 's1/answers@0', 'p3'].iloc[0])\n";
    qtest::Outcome py = qtest::run("/usr/bin/python3", {"-c", script}, box.dir());
    EXPECT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out, "21 4 i 11.0\n");  // pages shown: 3 a whole run, 2 an early one
  }

  // The same key in JSON: a browser's recording is keyed by its run's name.
  t = qtest::run(qtest::tool_binary("qsurvey-times"), {"online/" + names[0] + ".session", "--format", "json"}, box.dir());
  EXPECT_NE(t.out.find("{\"run_key\": \"" + names[0] + "\", \"recording\": \"" + names[0] + ".session\""), std::string::npos)
      << t.out;
  EXPECT_NE(t.out.find("\"pid\": \"P0\""), std::string::npos);
}

}  // namespace
