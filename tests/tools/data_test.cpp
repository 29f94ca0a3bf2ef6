// qsurvey-data through its binary: a data file written by real runs read back
// to the answers given, older files, malformed records, the column names and
// run checks that a question file brings, JSON, the summary and usage.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <cstdlib>
#include <map>
#include <sstream>
#include <tuple>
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

// A row of d.txt: its key (the data file's name and where the run begins), how
// it ended as far as known, its records, then the values.
std::string csv_row(int run, int line, const std::vector<long>& values, size_t columns, long offset,
                    const std::string& ended = "") {
  std::string s = "d@" + std::to_string(offset) + ",d.txt,";
  s.append(std::to_string(run)).append(",").append(std::to_string(line));
  s.append(",").append(ended).append(",").append(std::to_string(values.size()));
  for (size_t i = 0; i < columns; ++i) s.append(",").append(i < values.size() ? std::to_string(values[i]) : "");
  return s.append("\r\n");
}

// Two full runs and one ended by Esc, appended by the program to one file, come
// back as the answers given; the short run is reported, and is no fault: an
// early end is data, its pages not reached missing.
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

  // A run of twelve records takes 95 bytes: its line end, nine records, the wrap, three records.
  Outcome plain = data(box, {"d.txt"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  std::string header = "run_key,file,run,line,ended,records";
  for (int i = 1; i <= 12; ++i) header += ",r" + std::to_string(i);
  EXPECT_EQ(plain.out, header + "\r\n" + csv_row(1, 2, first, 12, 0) + csv_row(2, 4, second, 12, 95) +
                           csv_row(3, 6, third, 12, 190));

  // With the question file: the columns are its pages, and a station's run is
  // complete when it has a record for each.
  Outcome named = data(box, {"d.txt", "--questions", "q.txt"});
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(named.err, "d.txt:6: run 3 holds 4 records, the questionnaire 12: ended early (Esc, an unrecognised page or a break)\n");
  EXPECT_EQ(named.out, "run_key,file,run,line,ended,records,p2,p3,p4,p5,p6,p7,p9,p10,p11,p12,p13,p14\r\n" +
                           csv_row(1, 2, first, 12, 0, "complete") + csv_row(2, 4, second, 12, 95, "complete") +
                           csv_row(3, 6, third, 12, 190, "early"));
  // --labels: the question's text under each page's name.
  Outcome labelled = data(box, {"d.txt", "--questions", "q.txt", "--labels"});
  EXPECT_EQ(labelled.out.substr(0, labelled.out.find("\r\n", labelled.out.find("\r\n") + 2)),
            "run_key,file,run,line,ended,records,p2,p3,p4,p5,p6,p7,p9,p10,p11,p12,p13,p14\r\n"
            "\"the run's key, as qsurvey-times gives it\",data file,the run's place in its data file,line of the data "
            "file where the run starts,how the run ended,records the run holds,Question 1: how many?,Question 2: how "
            "many?,\"Statement 3, agreed?\",Question 4: how many?,Question 5: how many?,\"Statement 6, agreed?\","
            "Question 7: how many?,Question 8: how many?,\"Statement 9, agreed?\",Question 10: how many?,Question 11: "
            "how many?,\"Statement 12, agreed?\"");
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
  // A run's key names where it begins, its leading line end: with bare line
  // feeds each line end is a byte shorter.
  auto expected = [](long lf) {
    return "run_key,file,run,line,ended,records,r1,r2,r3,r4,r5,r6,r7,r8,r9,r10,r11\r\n"
           "d@0,d.txt,1,2,,11,45210,100000,3,0,72500,1,50000,12,99999,13800,4\r\n"
           "d@" + std::to_string(88 - 2 * lf) + ",d.txt,2,4,,0,,,,,,,,,,,\r\n"
           "d@" + std::to_string(90 - 3 * lf) + ",d.txt,3,5,,9,87654,100000,1,2,3,4,5,6,7,,\r\n"
           "d@" + std::to_string(164 - 5 * lf) + ",d.txt,4,7,,1,9,,,,,,,,,,\r\n";
  };
  for (const auto& [file, bare] : {std::pair{crlf, 0}, {lf, 1}, {lf + "\x1a", 1}, {crlf + "\x1a", 0}}) {
    SCOPED_TRACE(testing::PrintToString(file));
    Sandbox box;
    box.write("d.txt", file);
    Outcome r = data(box, {"d.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected(bare));
  }
  Sandbox box;
  box.write("empty.txt", "");
  box.write("one.txt", "\r\n");
  EXPECT_EQ(data(box, {"empty.txt"}).out, "run_key,file,run,line,ended,records\r\n");
  EXPECT_EQ(data(box, {"one.txt"}).out, "run_key,file,run,line,ended,records\r\none@0,one.txt,1,2,,0\r\n");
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
            "run_key,file,run,line,ended,records,r1,r2,r3,r4,r5,r6\r\n"
            "d@0,d.txt,1,2,,6,50000,,7,,2,\r\n"
            "d@52,d.txt,2,4,,1,3,,,,,\r\n"
            "d@60,d.txt,3,5,,0,,,,,,\r\n");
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
            "{\"files\": [\"d.txt\"], \"columns\": [\n"
            "  {\"column\": 1, \"name\": \"p1\", \"label\": \"Rate it.\", \"page\": 1, \"kind\": \"A\", \"line\": 1, \"text\": \"Rate it.\"},\n"
            "  {\"column\": 2, \"name\": \"p2\", \"label\": \"How many, \\\"roughly\\\"?\", \"page\": 2, \"kind\": \"9\", \"line\": 2, "
            "\"text\": \"How many, \\\"roughly\\\"?\"},\n"
            "  {\"column\": 3, \"name\": \"r3\"}\n"
            "], \"runs\": [\n"
            "  {\"run_key\": \"d@0\", \"file\": \"d.txt\", \"run\": 1, \"line\": 2, \"ended\": \"complete\", \"records\": 2, \"values\": [50000, 10]},\n"
            "  {\"run_key\": \"d@16\", \"file\": \"d.txt\", \"run\": 2, \"line\": 3, \"ended\": \"complete\", \"records\": 3, \"values\": [0, 9, 1]},\n"
            "  {\"run_key\": \"d@39\", \"file\": \"d.txt\", \"run\": 3, \"line\": 4, \"ended\": \"complete\", \"records\": 2, \"values\": [100000, 9]}\n"
            "]}\n");

  // A page that ends every run: the columns stop before it.
  box.write("q2.txt", "Rate it.|A\nOops|x\nNever reached|S\n");
  box.write("d2.txt", "\r\n050000 ");
  r = data(box, {"d2.txt", "--questions", "q2.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "q2.txt:2: warning: every run ends at page 2 (status 200); later pages have no column\n");
  EXPECT_EQ(r.out, "run_key,file,run,line,ended,records,p1\r\nd2@0,d2.txt,1,2,complete,1,50000\r\n");
}

TEST(Data, SummaryGivesCountMeanMedianMinimumAndMaximum) {
  Sandbox box;
  box.write("d.txt", "\r\n000001 000010 \r\n000002 000020 000005 \r\n000004 \r\n000003 0x \r\n");
  Outcome r = data(box, {"d.txt", "--summary"});
  EXPECT_EQ(r.status, 1);  // the malformed record
  EXPECT_EQ(r.out,
            "column,name,label,count,missing,mean,median,minimum,maximum\r\n"
            "1,r1,,4,1,2.5,2.5,1,4\r\n"
            "2,r2,,2,3,15,15,10,20\r\n"
            "3,r3,,1,4,5,5,5,5\r\n");
  r = data(box, {"d.txt", "--summary", "--format", "json"});
  EXPECT_EQ(r.out,
            "{\"files\": [\"d.txt\"], \"runs\": 5, \"columns\": [\n"
            "  {\"column\": 1, \"name\": \"r1\", \"label\": \"\", \"count\": 4, \"missing\": 1, \"mean\": 2.5, \"median\": 2.5, \"minimum\": 1, \"maximum\": 4},\n"
            "  {\"column\": 2, \"name\": \"r2\", \"label\": \"\", \"count\": 2, \"missing\": 3, \"mean\": 15, \"median\": 15, \"minimum\": 10, \"maximum\": 20},\n"
            "  {\"column\": 3, \"name\": \"r3\", \"label\": \"\", \"count\": 1, \"missing\": 4, \"mean\": 5, \"median\": 5, \"minimum\": 5, \"maximum\": 5}\n"
            "]}\n");

  // Medians from the counts of each value: across blocks of values, repeated values, both ends.
  box.write("e.txt", "\r\n100000 000005 \r\n000000 000005 \r\n001024 000007 \r\n001023 ");
  r = data(box, {"e.txt", "d.txt", "--summary"});
  EXPECT_EQ(r.out,
            "column,name,label,count,missing,mean,median,minimum,maximum\r\n"
            "1,r1,,8,1,12757.125,3.5,0,100000\r\n"
            "2,r2,,5,4,9.4,7,5,20\r\n"
            "3,r3,,1,8,5,5,5,5\r\n");
  r = data(box, {"e.txt", "--summary"});
  EXPECT_EQ(r.out.substr(r.out.find("\r\n1,")), "\r\n1,r1,,4,0,25511.75,1023.5,0,100000\r\n2,r2,,3,1,5.667,5,5,7\r\n");
}

TEST(Data, UsageAndUnreadableFiles) {
  Sandbox box;
  box.write("d.txt", "\r\n000001 ");
  Outcome help = data(box, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: qsurvey-data [--station NAME] DATAFILE|FOLDER..."), std::string::npos);
  Outcome version = data(box, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "qsurvey-data " QSURVEY_VERSION "\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"d.txt", "--format", "xml"}, {"d.txt", "--questions"}, {"d.txt", "--sum"},
        {"d.txt", "--summary", "--format", "sav"}, {"d.txt", "--summary", "--long"}, {"d.txt", "--output"}}) {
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
  // A second data file that cannot be read: nothing is written, not even the first file's rows.
  r = data(box, {"d.txt", "none.txt", "--format", "sav", "--output", "out.sav"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "qsurvey-data: none.txt: cannot read the data file: No such file or directory\n");
  EXPECT_FALSE(box.exists("out.sav"));
  // A read error is not the end of the file.
  r = data(box, {"/proc/self/mem"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "qsurvey-data: /proc/self/mem: cannot read the data file: Input/output error\n");
  EXPECT_EQ(r.out, "");
}

// Output that cannot be written is a failure, whatever the shape; so is output
// that would overwrite its own input before it is read.
TEST(Data, OutputThatCannotBeWrittenFails) {
  Sandbox box;
  box.write("d.txt", "\r\n000001 ");
  for (const char* format : {"csv", "json", "sav", "dta"}) {
    for (const char* shape : {"", "--long", "--summary"}) {
      std::string f = format;
      if (shape == std::string("--summary") && (f == "sav" || f == "dta")) continue;
      SCOPED_TRACE(std::string(format) + " " + shape);
      std::vector<std::string> args = {"d.txt", "--format", format, "--output", "/dev/full"};
      if (*shape) args.push_back(shape);
      Outcome r = data(box, args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, "qsurvey-data: /dev/full: cannot write: No space left on device\n");
    }
  }
  Outcome r = qtest::run("/bin/sh", {"-c", "exec \"$0\" d.txt >/dev/full", qtest::tool_binary("qsurvey-data")}, box.dir());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "qsurvey-data: standard output: cannot write: No space left on device\n");
  r = data(box, {"d.txt", "--output", "d.txt"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "qsurvey-data: d.txt: the output would overwrite an input file\n");
  EXPECT_EQ(box.read("d.txt"), "\r\n000001 ");
}

// ---- Every format, several files, labels ----------------------------------------

// A command of the readstat package (readstat, extract_metadata) by its path.
std::string readstat_command(const std::string& name) {
  std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin");
  for (std::string dir; std::getline(path, dir, ':');)
    if (qtest::fs::exists(dir + "/" + name)) return dir + "/" + name;
  return "/usr/bin/" + name;
}

// A .sav or .dta file read back by readstat, as rows of fields: quotes taken
// off and whole numbers without the ".000000" readstat gives SPSS's doubles.
std::vector<std::vector<std::string>> read_back(const Sandbox& box, const std::string& file) {
  std::string csv = file + ".csv";
  Outcome r = qtest::run(readstat_command("readstat"), {file, csv}, box.dir());
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(box.read(csv));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> row;
    std::istringstream fields(line);
    for (std::string f; std::getline(fields, f, ',');) {
      if (f.size() >= 2 && f.front() == '"') f = f.substr(1, f.size() - 2);
      if (f.size() > 7 && f.substr(f.size() - 7) == ".000000") f.resize(f.size() - 7);
      row.push_back(f);
    }
    if (!line.empty() && line.back() == ',') row.push_back("");
    rows.push_back(row);
  }
  return rows;
}

// Two stations' files and the questionnaire they ran: every kind of page, runs
// that ended early, a run with no record, a malformed record.
struct Stations {
  Sandbox box;
  Stations() {
    box.write("q.txt", "Welcome.|D\nRate the course.\n  It was \x82" "asy.|A\nHow many?|9\nHappy?|s\nHow old?|120\n");
    box.write("a.txt", "\r\n" + qtest::records({0, 1, 100000, 120}) + "\r\n" + qtest::records({100000, 9}) + "\r\n" +
                           qtest::records({50000}) + "0x0001 " + qtest::records({0, 7}));
    box.write("b.txt", "\r\n" + qtest::records({12345, 5}) + "\r\n");
  }
};

// file, run, line, where the run begins (its key's offset), how it ended, its
// records, then the four pages; "" where missing.
const std::vector<std::vector<std::string>> kStationRows = {
    {"a.txt", "1", "2", "0", "complete", "4", "0", "1", "100000", "120"},
    {"a.txt", "2", "3", "30", "early", "2", "100000", "9", "", ""},
    {"a.txt", "3", "4", "46", "complete", "4", "50000", "", "0", "7"},
    {"b.txt", "1", "2", "0", "early", "2", "12345", "5", "", ""},
    {"b.txt", "2", "3", "16", "early", "0", "", "", "", ""},
};
std::string key_of(const std::vector<std::string>& row) { return row[0].substr(0, 1) + "@" + row[3]; }

const char* const kStationProblems =
    "a.txt:4:8: malformed record '0x0001' (a record is six digits and a blank)\n"
    "a.txt:3: run 2 holds 2 records, the questionnaire 4: ended early (Esc, an unrecognised page or a break)\n"
    "b.txt:2: run 1 holds 2 records, the questionnaire 4: ended early (Esc, an unrecognised page or a break)\n"
    "b.txt:3: run 2 holds 0 records, the questionnaire 4: ended early (Esc, an unrecognised page or a break)\n";

// The same values in all four formats, rows in the order the files were given,
// pages never reached missing (empty, null, system-missing), not zero.
TEST(Data, EveryFormatGivesTheSameValues) {
  Stations s;
  const std::vector<std::string> args = {"a.txt", "b.txt", "--questions", "q.txt"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> all = args;
    all.insert(all.end(), more.begin(), more.end());
    Outcome r = data(s.box, all);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kStationProblems);
    return r;
  };

  std::string csv = "run_key,file,run,line,ended,records,p2,p3,p4,p5\r\n";
  std::string json = "{\"files\": [\"a.txt\", \"b.txt\"], \"columns\": [\n"
                     "  {\"column\": 1, \"name\": \"p2\", \"label\": \"Rate the course. It was \u00e9asy.\", \"page\": 2, \"kind\": \"A\", \"line\": 2, \"text\": \"Rate the course.\"},\n"
                     "  {\"column\": 2, \"name\": \"p3\", \"label\": \"How many?\", \"page\": 3, \"kind\": \"9\", \"line\": 4, \"text\": \"How many?\"},\n"
                     "  {\"column\": 3, \"name\": \"p4\", \"label\": \"Happy?\", \"page\": 4, \"kind\": \"S\", \"line\": 5, \"text\": \"Happy?\"},\n"
                     "  {\"column\": 4, \"name\": \"p5\", \"label\": \"How old?\", \"page\": 5, \"kind\": \"120\", \"line\": 6, \"text\": \"How old?\"}\n"
                     "], \"runs\": [";
  std::vector<std::vector<std::string>> stat = {{"run_key", "file", "run", "line", "ended", "records", "p2", "p3", "p4", "p5"}};
  for (size_t i = 0; i < kStationRows.size(); ++i) {
    const std::vector<std::string>& row = kStationRows[i];
    csv += key_of(row) + "," + row[0] + "," + row[1] + "," + row[2] + "," + row[4] + "," + row[5];
    json += std::string(i ? "," : "") + "\n  {\"run_key\": \"" + key_of(row) + "\", \"file\": \"" + row[0] +
            "\", \"run\": " + row[1] + ", \"line\": " + row[2] + ", \"ended\": \"" + row[4] + "\", \"records\": " + row[5] +
            ", \"values\": [";
    size_t reached = std::stoul(row[5]);
    for (size_t c = 6; c < 10; ++c) {
      csv += "," + row[c];
      if (c - 6 < reached) json += std::string(c > 6 ? ", " : "") + (row[c].empty() ? "null" : row[c]);
    }
    csv += "\r\n";
    json += "]}";
    stat.push_back({key_of(row), row[0], row[1], row[2], row[4], row[5], row[6], row[7], row[8], row[9]});
  }
  EXPECT_EQ(with({}).out, csv);
  EXPECT_EQ(with({"--format", "json"}).out, json + "\n]}\n");
  for (const char* format : {"sav", "dta"}) {
    SCOPED_TRACE(format);
    std::string file = std::string("out.") + format;
    EXPECT_EQ(with({"--format", format, "--output", file}).out, "");
    EXPECT_EQ(read_back(s.box, file), stat);
  }
}

// One row per answer: no padding, the record's place in its run and its page of
// the question file (missing without one), a malformed record kept as a missing value.
TEST(Data, LongShapeHasOneRowPerAnswer) {
  Stations s;
  Outcome r = data(s.box, {"a.txt", "b.txt", "--long", "--questions", "q.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kStationProblems);
  const std::string rows =
      "a@0,a.txt,1,1,2,0\r\na@0,a.txt,1,2,3,1\r\na@0,a.txt,1,3,4,100000\r\na@0,a.txt,1,4,5,120\r\n"
      "a@30,a.txt,2,1,2,100000\r\na@30,a.txt,2,2,3,9\r\n"
      "a@46,a.txt,3,1,2,50000\r\na@46,a.txt,3,2,3,\r\na@46,a.txt,3,3,4,0\r\na@46,a.txt,3,4,5,7\r\n"
      "b@0,b.txt,1,1,2,12345\r\nb@0,b.txt,1,2,3,5\r\n";
  EXPECT_EQ(r.out, "run_key,file,run,record,page,value\r\n" + rows);

  r = data(s.box, {"b.txt", "--long", "--format", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "[\n  {\"run_key\": \"b@0\", \"file\": \"b.txt\", \"run\": 1, \"record\": 1, \"page\": null, \"value\": 12345},\n"
            "  {\"run_key\": \"b@0\", \"file\": \"b.txt\", \"run\": 1, \"record\": 2, \"page\": null, \"value\": 5}\n]\n");

  for (const char* format : {"sav", "dta"}) {
    SCOPED_TRACE(format);
    std::string file = std::string("long.") + format;
    ASSERT_EQ(data(s.box, {"a.txt", "b.txt", "--long", "--questions", "q.txt", "--format", format, "--output", file}).status, 1);
    std::vector<std::vector<std::string>> expected = {{"run_key", "file", "run", "record", "page", "value"}};
    std::istringstream lines(rows);
    for (std::string line; std::getline(lines, line);) {
      line.pop_back();  // the CR
      std::vector<std::string> row;
      std::istringstream fields(line);
      for (std::string f; std::getline(fields, f, ',');) row.push_back(f);
      if (line.back() == ',') row.push_back("");
      expected.push_back(row);
    }
    EXPECT_EQ(read_back(s.box, file), expected);
  }
  // A run far longer than the others costs its own rows, not a column for every run.
  s.box.write("wide.txt", "\r\n" + qtest::records({1}) + "\r\n" + qtest::records(std::vector<long>(500, 2)));
  r = data(s.box, {"wide.txt", "--long"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + 1 + 500);
}

// The variable labels are the pages' question text in UTF-8: the rows a long
// line was cut into joined as they stood, the lines with a blank, no blank at
// either end; cut at a word to 256 bytes (SPSS) or 80 characters (Stata), said
// once on standard error. Rating pages carry labels for their two ends.
TEST(Data, SpssAndStataFilesCarryTheLabels) {
  Stations s;
  // Lines of 78, 78, 78 and 18 + 10 bytes; the first accented letter of the
  // fourth would end at byte 257 of the label, so its whole word is left off.
  s.box.write("long.txt", "Intro|d\n" + std::string(78, 'a') + "\n" + std::string(78, 'b') + "\n" + std::string(78, 'c') +
                              "\n" + std::string(18, 'd') + std::string(10, '\x82') + "|S\n");
  // A line of 90 cut into rows of 79 and 11 inside "the"; blanks around a line.
  s.box.write("split.txt", "  Q.   \n\n" + std::string(76, 'w') + " the export|A\n");
  s.box.write("one.txt", "\r\n" + qtest::records({1}));
  const std::string sav_long = std::string(78, 'a') + " " + std::string(78, 'b') + " " + std::string(78, 'c');
  const std::string split = "Q. " + std::string(76, 'w') + " the export";
  const std::string sav_note =
      "qsurvey-data: 1 question text is longer than an SPSS label holds (256 bytes): cut at a word, page 2 the first\n";
  const std::string dta_note =
      "qsurvey-data: 1 question text is longer than a Stata label holds (80 characters): cut at a word, page ";
  struct Label {
    const char* questions;
    const char* variable;
    std::string label, note;
  };
  struct Case {
    const char* format;
    const char* code0;
    const char* code1;
    const char* number;
    std::vector<Label> labels;
  };
  for (const Case& c :
       {Case{"sav", "0.000000", "100000.000000", "\"format\": \"NUMBER\", ",
             {{"long.txt", "p2", sav_long, sav_note}, {"split.txt", "p1", split, ""}}},
        Case{"dta", "0", "100000", "\"format\": \"UNSPECIFIED\", ",
             {{"long.txt", "p2", std::string(78, 'a'), dta_note + "2 the first\n"},
              {"split.txt", "p1", "Q. " + std::string(76, 'w'), dta_note + "1 the first\n"}}}}) {
    SCOPED_TRACE(c.format);
    std::string file = std::string("out.") + c.format, meta = file + ".json";
    ASSERT_EQ(data(s.box, {"a.txt", "--questions", "q.txt", "--format", c.format, "--output", file}).status, 1);
    ASSERT_EQ(qtest::run(readstat_command("extract_metadata"), {file, meta}, s.box.dir()).status, 0);
    std::string m = s.box.read(meta);
    auto ends = [&](const char* left, const char* right) {
      return std::string(", \"categories\": [{ \"code\": ") + c.code0 + ", \"label\": \"" + left +
             "\"} , { \"code\": " + c.code1 + ", \"label\": \"" + right + "\"} ] }";
    };
    const std::string number = c.number;
    for (const std::string& variable :
         {"{\"type\": \"NUMERIC\", \"name\": \"p2\", " + number + "\"label\": \"Rate the course. It was \u00e9asy.\"" +
              ends("AGREE", "DISAGREE"),
          "{\"type\": \"NUMERIC\", \"name\": \"p3\", " + number + "\"label\": \"How many?\"}",
          "{\"type\": \"NUMERIC\", \"name\": \"p4\", " + number + "\"label\": \"Happy?\"" +
              ends("SATISFIED", "DISSATISFIED"),
          "{\"type\": \"NUMERIC\", \"name\": \"p5\", " + number + "\"label\": \"How old?\"}"})
      EXPECT_NE(m.find(variable), std::string::npos) << variable << "\nin\n" << m;

    for (const Label& l : c.labels) {
      SCOPED_TRACE(l.questions);
      Outcome r = data(s.box, {"one.txt", "--questions", l.questions, "--format", c.format, "--output", file});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, l.note);
      ASSERT_EQ(qtest::run(readstat_command("extract_metadata"), {file, meta}, s.box.dir()).status, 0);
      m = s.box.read(meta);
      EXPECT_NE(m.find("\"name\": \"" + std::string(l.variable) + "\", " + number + "\"label\": \"" + l.label + "\", \"categories\""),
                std::string::npos)
          << m;
    }
  }
}

// A malformed or torn line is reported with its file and line and the rest is
// still exported; input that never ends is reported in one line, not read for
// ever; input that can be read only once (a pipe) is exported whole.
TEST(Data, ProblemsInOneFileLeaveTheOthers) {
  Stations s;
  s.box.write("torn.txt", "\r\n" + qtest::records({1, 2}) + "\r\n0\r\n" + qtest::records({3}));
  Outcome r = data(s.box, {"torn.txt", "b.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "torn.txt:3:1: malformed record '0' (a record is six digits and a blank)\n");
  EXPECT_EQ(r.out,
            "run_key,file,run,line,ended,records,r1,r2\r\n"
            "torn@0,torn.txt,1,2,,2,1,2\r\ntorn@16,torn.txt,2,3,,1,,\r\ntorn@19,torn.txt,3,4,,1,3,\r\n"
            "b@0,b.txt,1,2,,2,12345,5\r\nb@16,b.txt,2,3,,0,,\r\n");

  for (const char* format : {"csv", "sav"}) {
    SCOPED_TRACE(format);
    r = data(s.box, {"/dev/zero", "b.txt", "--format", format, "--output", std::string("out.") + format});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "/dev/zero:1: a line of more than 1048576 bytes: not a data file, or one that never ends; it and "
                     "the rest of the file are not read\n");
  }
  EXPECT_EQ(s.box.read("out.csv"),
            "run_key,file,run,line,ended,records,r1,r2\r\nb@0,b.txt,1,2,,2,12345,5\r\nb@16,b.txt,2,3,,0,,\r\n");
  EXPECT_EQ(read_back(s.box, "out.sav").size(), 3u);  // the header and b.txt's two runs

  r = qtest::run("/bin/sh", {"-c", "cat a.txt | \"$0\" /dev/stdin --format sav --output pipe.sav",
                             qtest::tool_binary("qsurvey-data")},
                 s.box.dir());
  EXPECT_EQ(r.status, 1);
  std::vector<std::vector<std::string>> rows = read_back(s.box, "pipe.sav");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[3], (std::vector<std::string>{"stdin@46", "/dev/stdin", "3", "4", "", "4", "50000", "", "0", "7"}));
}

// ---- Runs: what begins one, how it ended, where its key points -----------------

// A line that holds no record and is no continuation (an operator's note, an
// editor's byte-order mark, blanks shorter than a wrap) is reported with its
// line and begins no run, so the runs after it keep their numbers; a record
// torn short, digits alone, is a run's; a zero byte shows in the message.
TEST(Data, LinesThatAreNoRunAreReportedAndNotCounted) {
  const std::string two = qtest::records({1, 2});
  struct Case {
    const char* name;
    std::string file;
    std::string runs;  // run_key,line,records of each row
    std::string err;
  } cases[] = {
      {"an operator's note", "\r\n" + two + "\r\nstation moved to hall B\r\n" + two,
       "d@0,2,2|d@41,4,2|", "d.txt:3:1: a line of 'station moved to hal...', no record and no continuation (a note?): not a run, left out\n"},
      {"a byte-order mark before the first line end", "\xEF\xBB\xBF\r\n" + two,
       "d@3,2,2|", "d.txt:1:1: a byte-order mark (U+FEFF, an editor's) at the start of the file; left out\n"},
      {"a byte-order mark on a line of its own", "\r\n" + two + "\r\n\xEF\xBB\xBF\r\n" + two,
       "d@0,2,2|d@21,4,2|", "d.txt:3:1: a line of a byte-order mark (U+FEFF) alone: not a run, left out\n"},
      {"one blank", "\r\n" + two + "\r\n \r\n" + two, "d@0,2,2|d@19,4,2|",
       "d.txt:3:1: a line of 1 blank, fewer than a wrap's seven (a wrap torn off?): not a run, left out\n"},
      {"six blanks at the end", "\r\n" + two + "\r\n      ", "d@0,2,2|",
       "d.txt:3:1: a line of 6 blanks, fewer than a wrap's seven (a wrap torn off?): not a run, left out\n"},
      {"a record torn short", "\r\n" + two + "\r\n0004", "d@0,2,2|d@16,3,1|",
       "d.txt:3:1: malformed record '0004' (a record is six digits and a blank)\n"},
      {"a zero byte in a record", "\r\n" + two + "\r\n000005 " + std::string("00\x00" "001 ", 7), "d@0,2,2|d@16,3,2|",
       "d.txt:3:8: malformed record '00\\x00001' (a record is six digits and a blank)\n"},
      {"a zero byte in a note", std::string("\r\nab\x00z\r\n", 8) + two, "d@6,3,2|",
       "d.txt:2:1: a line of 'ab\\x00z', no record and no continuation (a note?): not a run, left out\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.write("d.txt", c.file);
    Outcome r = data(box, {"d.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    std::string runs;
    std::istringstream rows(r.out);
    std::string row;
    std::getline(rows, row);
    while (std::getline(rows, row)) {
      std::vector<std::string> f;
      std::istringstream cells(row);
      for (std::string cell; std::getline(cells, cell, ',');) f.push_back(cell);
      runs += f[0] + "," + f[3] + "," + f[5] + "|";
    }
    EXPECT_EQ(runs, c.runs);
  }
}

// An online run's data file NAME.txt, in a folder with the others: its key is
// NAME; NAME.end says how it ended (open without one), NAME.fields gives one
// column per link field, empty for the runs that did not carry it and for
// stations'. Lines of those files that cannot be read are reported.
TEST(Data, OnlineRunsCarryHowTheyEndedAndTheirLinkFields) {
  Sandbox box;
  box.write("q.txt", "Rate it.|A\nHow many?|9\n");
  const std::string a = "20261224T120000.123Z-3b677642300f4f3a", b = "20261224T120100.456Z-00000000000000ff",
                    c = "20261224T120200.789Z-0123456789abcdef";
  std::filesystem::create_directory(box.path("data"));
  box.write("data/" + a + ".txt", "\r\n" + qtest::records({50000, 3}));
  box.write("data/" + a + ".end", "status=0\nended=complete\nrecording=matches\n");
  box.write("data/" + a + ".fields", "pid=K\xc3\xbc" "che 7\nwave=2\n");
  box.write("data/" + b + ".txt", "\r\n" + qtest::records({0}));
  box.write("data/" + b + ".end", "status=0\nended=escape\nrecording=differs\nlater=ignored\n");
  box.write("data/" + b + ".fields", "wave=3\nsrc=mail\nbad line\n");
  box.write("data/" + c + ".txt", "\r\n" + qtest::records({1}));  // still open: no .end yet
  box.write("station.txt", "\r\n" + qtest::records({100000, 9}));
  Outcome r = data(box, {"data", "station.txt", "--questions", "q.txt"});
  EXPECT_EQ(r.status, 1);  // the line that cannot be read
  EXPECT_EQ(r.err, "data/" + b + ".fields:3: not FIELD=VALUE (a field's name of letters, digits, '_', '-' and '.', its "
                   "value at most 256 bytes of text); line skipped\n"
                   "data/" + b + ".txt:2: run 1 holds 1 record, the questionnaire 2: ended early (Esc, an unrecognised page or a break)\n"
                   "data/" + c + ".txt:2: run 1 holds 1 record, the questionnaire 2: ended early (Esc, an unrecognised page or a break)\n");
  EXPECT_EQ(r.out, "run_key,file,run,line,ended,records,pid,wave,src,p1,p2\r\n" +
                       a + ",data/" + a + ".txt,1,2,complete,2,K\xc3\xbc" "che 7,2,,50000,3\r\n" +
                       b + ",data/" + b + ".txt,1,2,escape; recording differs,1,,3,mail,0,\r\n" +
                       c + ",data/" + c + ".txt,1,2,open,1,,,,1,\r\n"
                       "station@0,station.txt,1,2,complete,2,,,,100000,9\r\n");
  r = data(box, {"data/" + a + ".txt", "--format", "json"});
  EXPECT_NE(r.out.find("{\"run_key\": \"" + a + "\", \"file\": \"data/" + a + ".txt\", \"run\": 1, \"line\": 2, \"ended\": "
                       "\"complete\", \"records\": 2, \"fields\": {\"pid\": \"K\xc3\xbc" "che 7\", \"wave\": \"2\"}, \"values\": [50000, 3]}"),
            std::string::npos)
      << r.out;
  for (const char* format : {"sav", "dta"}) {
    SCOPED_TRACE(format);
    std::string file = std::string("online.") + format;
    ASSERT_EQ(data(box, {"data", "--format", format, "--output", file}).status, 1);
    std::vector<std::vector<std::string>> rows = read_back(box, file);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"run_key", "file", "run", "line", "ended", "records", "pid", "wave", "src", "r1", "r2"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{a, "data/" + a + ".txt", "1", "2", "complete", "2", "K\xc3\xbc" "che 7", "2", "", "50000", "3"}));
    EXPECT_EQ(rows[2][4], "escape; recording differs");
    EXPECT_EQ(rows[3][4], "open");
  }
}

// Every string is the UTF-8 of what it stands for in every format: page texts
// from the screen's code page once (a non-ASCII first row included), file
// names as the file system gives them, a byte that is no UTF-8 as \xNN.
TEST(Data, TextIsUtf8OnceInEveryFormat) {
  Sandbox box;
  box.write("q.txt", "Caf\x82 au lait?|A\nWie viele K\x81" "chen?|9\n");
  box.write("K\xc3\xbc" "che.txt", "\r\n" + qtest::records({50000, 3}));
  box.write("b\xff.txt", "\r\n" + qtest::records({1}));
  const std::string cafe = "Caf\xc3\xa9 au lait?", kuchen = "Wie viele K\xc3\xbc" "chen?", kuche = "K\xc3\xbc" "che";
  const std::vector<std::string> args = {"K\xc3\xbc" "che.txt", "b\xff.txt", "--questions", "q.txt"};
  auto run = [&](std::vector<std::string> more) {
    std::vector<std::string> all = args;
    all.insert(all.end(), more.begin(), more.end());
    Outcome r = data(box, all);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  EXPECT_EQ(run({"--labels"}), "run_key,file,run,line,ended,records,p1,p2\r\n"
                                "\"the run's key, as qsurvey-times gives it\",data file,the run's place in its data file,"
                                "line of the data file where the run starts,how the run ended,records the run holds," +
                                    cafe + "," + kuchen + "\r\n" + kuche + "@0," + kuche + ".txt,1,2,complete,2,50000,3\r\n"
                                "b\\xFF@0,b\\xFF.txt,1,2,early,1,1,\r\n");
  std::string json = run({"--format", "json"});
  for (const std::string& piece :
       {"\"files\": [\"" + kuche + ".txt\", \"b\\\\xFF.txt\"]", "\"name\": \"p1\", \"label\": \"" + cafe + "\"",
        "\"text\": \"" + cafe + "\"", "\"label\": \"" + kuchen + "\"", "\"run_key\": \"" + kuche + "@0\", \"file\": \"" + kuche + ".txt\""})
    EXPECT_NE(json.find(piece), std::string::npos) << piece << "\n" << json;
  std::string summary = run({"--summary", "--format", "json"});
  EXPECT_NE(summary.find("{\"column\": 1, \"name\": \"p1\", \"label\": \"" + cafe + "\", \"count\": 2"), std::string::npos) << summary;
  EXPECT_NE(run({"--summary"}).find("\r\n1,p1," + cafe + ",2,"), std::string::npos);
  std::string long_json = run({"--long", "--format", "json"});
  EXPECT_NE(long_json.find("{\"run_key\": \"b\\\\xFF@0\", \"file\": \"b\\\\xFF.txt\", \"run\": 1"), std::string::npos) << long_json;
  for (const char* format : {"sav", "dta"}) {
    SCOPED_TRACE(format);
    std::string file = std::string("text.") + format;
    run({"--format", format, "--output", file});
    std::vector<std::vector<std::string>> rows = read_back(box, file);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1][0], kuche + "@0");
    EXPECT_EQ(rows[1][1], kuche + ".txt");
    EXPECT_EQ(rows[2][1], "b\\xFF.txt");
    ASSERT_EQ(qtest::run(readstat_command("extract_metadata"), {file, file + ".json"}, box.dir()).status, 0);
    std::string meta = box.read(file + ".json");
    EXPECT_NE(meta.find("\"name\": \"p1\""), std::string::npos);
    EXPECT_NE(meta.find("\"label\": \"" + cafe + "\""), std::string::npos) << meta;
  }
  // A question file saved as UTF-8 is said once, with the way to convert it.
  box.write("u.txt", "Caf\xc3\xa9?|A\nK\xc3\xbc" "che?|A\n");
  Outcome r = data(box, {"b\xff.txt", "--questions", "u.txt"});
  EXPECT_EQ(r.err, "u.txt:1: warning: the question file looks like UTF-8; the screen draws each of its bytes as a "
                   "code-page-437 character (convert it with qsurvey-check u.txt --to-cp437 OUT)\n"
                   "b\xff.txt:2: run 1 holds 1 record, the questionnaire 2: ended early (Esc, an unrecognised page or a break)\n");
}

// Data files from folders (sorted by name) and --files-from lists, as many as
// there are; the same file given twice is read once and said so; station files
// of one name are keyed apart by --station, and said when they are not.
TEST(Data, FoldersListsStationsAndFilesGivenTwice) {
  Sandbox box;
  for (const char* station : {"s1", "s2"}) {
    std::filesystem::create_directory(box.path(station));
    box.write(std::string(station) + "/answers.txt", "\r\n" + qtest::records({station[1] - '0'}));
    box.write(std::string(station) + "/notes.md", "not a data file");
  }
  Outcome r = data(box, {"--station", "s1", "s1", "--station", "s2", "s2/", "s1/answers.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qsurvey-data: s1/answers.txt: the same file as s1/answers.txt, given twice; read once\n");
  EXPECT_EQ(r.out, "run_key,file,run,line,ended,records,r1\r\n"
                   "s1/answers@0,s1/answers.txt,1,2,,1,1\r\ns2/answers@0,s2/answers.txt,1,2,,1,2\r\n");
  r = data(box, {"s1/answers.txt", "s2/answers.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qsurvey-data: s2/answers.txt: its runs' keys would be those of s1/answers.txt's (a station's key is "
                   "its data file's name and where the run begins); name each station with --station NAME before its files\n");
  box.write("list.txt", "s2/answers.txt\r\n\ns1/answers.txt\n");
  r = data(box, {"--station", "x", "--files-from", "list.txt"});
  EXPECT_EQ(r.status, 1);  // one station's name for both: their keys would be alike, as said
  EXPECT_EQ(r.out, "run_key,file,run,line,ended,records,r1\r\n"
                   "x/answers@0,s2/answers.txt,1,2,,1,2\r\nx/answers@0,s1/answers.txt,1,2,,1,1\r\n");
  r = qtest::run("/bin/sh", {"-c", "printf 's1/answers.txt\\n' | \"$0\" --files-from -", qtest::tool_binary("qsurvey-data")},
                 box.dir());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "run_key,file,run,line,ended,records,r1\r\nanswers@0,s1/answers.txt,1,2,,1,1\r\n");
  r = data(box, {"--files-from", "none.txt"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "qsurvey-data: none.txt: cannot read the list of data files: No such file or directory\n");
  std::filesystem::create_directory(box.path("empty"));
  r = data(box, {"empty"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "qsurvey-data: no data file found in the folders and lists given\n");
}

// ---- Exports of real studies: long questionnaires, many stations, big runs ----

// One run of `count` records as the program wraps them: 9 on the run line, 8 on each after.
std::string one_run(size_t count) {
  std::string s = "\r\n";
  for (size_t i = 0; i < count; ++i) {
    if (i == 9 || (i > 9 && (i - 9) % 8 == 0)) s += "\r\n       ";
    s += qtest::records({long(i % 100001)});
  }
  return s;
}

// Every page of a long questionnaire is a column, however many.
TEST(Data, EveryPageOfALongQuestionnaireIsAColumn) {
  Sandbox box;
  std::string q;
  for (int i = 1; i <= 10001; ++i) q += "Statement " + std::to_string(i) + "|A\n";
  box.write("q.txt", q);
  box.write("d.txt", one_run(10001));
  Outcome r = data(box, {"d.txt", "--questions", "q.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string header = r.out.substr(0, r.out.find("\r\n"));
  EXPECT_EQ(header.substr(header.rfind(',') + 1), "p10001");
}

// Many stations' files are read one at a time: more of them than a process may hold open.
TEST(Data, MoreFilesThanCanBeOpenAtOnce) {
  Sandbox box;
  std::vector<std::string> args = {"--nofile=64", qtest::tool_binary("qsurvey-data")};
  for (int i = 0; i < 200; ++i) {
    std::string name = "station" + std::to_string(i) + ".txt";
    box.write(name, "\r\n" + qtest::records({i}));
    args.push_back(name);
  }
  for (const char* format : {"csv", "sav"}) {
    SCOPED_TRACE(format);
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--format", format, "--output", std::string("out.") + format});
    Outcome r = qtest::run("/usr/bin/prlimit", all, box.dir());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  std::string csv = box.read("out.csv");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 201);
  EXPECT_NE(csv.find("\r\nstation199@0,station199.txt,1,2,,1,199\r\n"), std::string::npos);
  EXPECT_EQ(read_back(box, "out.sav").size(), 201u);
}

// A .sav or .dta file is binary: on a terminal it would be noise, so it is
// refused there with the way to write it; CSV and JSON are text and go there.
TEST(Data, BinaryOutputIsRefusedOnATerminal) {
  Sandbox box;
  box.write("d.txt", "\r\n000001 ");
  std::string tool = qtest::tool_binary("qsurvey-data");
  for (const char* format : {"sav", "dta"}) {
    SCOPED_TRACE(format);
    // script(1) gives the command a terminal as its standard output (and error).
    Outcome r = qtest::run("/usr/bin/script", {"-qec", tool + " d.txt --format " + format, "/dev/null"}, box.dir());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, std::string("qsurvey-data: a .") + format +
                         " file is binary and standard output is a terminal; write it to a file with --output FILE\r\n");
    r = qtest::run("/usr/bin/script", {"-qec", tool + " d.txt --format " + format + " --output out", "/dev/null"}, box.dir());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
  }
  Outcome r = qtest::run("/usr/bin/script", {"-qec", tool + " d.txt", "/dev/null"}, box.dir());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "run_key,file,run,line,ended,records,r1\r\r\nd@0,d.txt,1,2,,1,1\r\r\n");
}

// A Stata file holds 32,767 variables: a longer run is refused before anything
// is written, with the shapes that hold it; SPSS has no such limit.
TEST(Data, StataVariableLimitIsCheckedBeforeWriting) {
  Sandbox box;
  box.write("fits.txt", one_run(32767 - 6));
  box.write("over.txt", one_run(32767 - 5));
  Outcome r = data(box, {"fits.txt", "--format", "dta", "--output", "fits.dta"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::vector<std::string>> rows = read_back(box, "fits.dta");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].size(), 32767u);
  EXPECT_EQ(rows[1].back(), std::to_string(32767 - 7));

  r = data(box, {"over.txt", "--format", "dta", "--output", "over.dta"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "qsurvey-data: a Stata file holds at most 32767 variables, and the longest run needs 32768 (six for "
                   "the run, one a link field and one a record); write one row per answer with --long, or --format sav\n");
  EXPECT_FALSE(box.exists("over.dta"));
  for (const std::vector<std::string>& other : {std::vector<std::string>{"--format", "dta", "--long"}, {"--format", "sav"}}) {
    std::vector<std::string> args = {"over.txt", "--output", "other"};
    args.insert(args.end(), other.begin(), other.end());
    EXPECT_EQ(data(box, args).status, 0) << testing::PrintToString(other);
  }
}

// Too little memory for a row of a very long run ends the command with status 2
// and the reason, not a crash, in every format.
TEST(Data, TooLittleMemoryIsAFailureWithItsReason) {
  Sandbox box;
  box.write("wide.txt", one_run(52250));
  box.write("widest_stata.txt", one_run(32767 - 6));
  box.write("d.txt", "\r\n000001 ");
  const std::string tool = qtest::tool_binary("qsurvey-data");
  const std::string message =
      "qsurvey-data: out of memory: Cannot allocate memory; --long needs memory for one answer at a time, not a whole run\n";
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer cannot run in a small address space; its own limit on one
  // allocation stands in for it where the tool asks for a row's memory at once.
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::map<std::string, std::string> env = {
      {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":allocator_may_return_null=1:max_allocation_size_mb=64"}};
  auto limited = [&](std::vector<std::string> args) { return qtest::run(tool, args, box.dir(), env); };
  const std::vector<const char*> formats = {"sav", "dta"};
#else
  auto limited = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--as=60000000", tool});
    return qtest::run("/usr/bin/prlimit", args, box.dir());
  };
  box.write("wider.txt", one_run(900000));
  const std::vector<const char*> formats = {"sav", "dta", "csv", "json"};
#endif
  for (const char* format : formats) {
    SCOPED_TRACE(format);
    std::string f = format;
    Outcome r = limited({f == "sav" ? "wide.txt" : f == "dta" ? "widest_stata.txt" : "wider.txt", "--format", f, "--output", "out"});
    EXPECT_EQ(r.status, 2);
    // The last line (the sanitizer says what it refused before it).
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), message.size())), message) << r.err;
    EXPECT_EQ(limited({"d.txt", "--format", format, "--output", "out"}).status, 0);
  }
}

}  // namespace
