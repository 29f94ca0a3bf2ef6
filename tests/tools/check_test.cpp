// qsurvey-check through its binary: the listing of pages, every trap of the
// question file found with its line, the exit statuses, and agreement with
// what a real run does at the page the checker points at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace {

using qtest::Outcome;
using qtest::Sandbox;

Outcome check(const Sandbox& box, const std::string& questions, std::vector<std::string> extra = {}) {
  box.write("q.txt", questions);
  std::vector<std::string> args{"q.txt"};
  args.insert(args.end(), extra.begin(), extra.end());
  return qtest::run(qtest::tool_binary("qsurvey-check"), args, box.dir());
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> v;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    if (lf == std::string::npos) lf = text.size();
    v.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  return v;
}

const std::string kCourse =
    "Welcome to the survey.\n"
    "Please use the mouse to answer.\n"
    "Click NEXT to begin.|D\n"
    "The lectures were easy to follow.|A\n"
    "How many of the 7 workshops did you attend?\n"
    "Type the number and press ENTER.|7\n";

TEST(Check, CleanFileListsPagesWithLinesKindsBoundsAndRows) {
  Sandbox box;
  Outcome r = check(box, kCourse);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto out = lines(r.out);
  ASSERT_EQ(out.size(), 6u) << r.out;
  EXPECT_EQ(out[0], "q.txt: pages laid out on a 640x480 VGA screen");
  EXPECT_EQ(out[2], "    1      1  D    display                         3  Welcome to the survey.");
  EXPECT_EQ(out[3], "    2      4  A    agree                           1  The lectures were easy to follow.");
  EXPECT_EQ(out[4], "    3      5  7    number 1..7                7    2  How many of the 7 workshops did you attend?");
  EXPECT_EQ(out[5], "3 pages, no problems found");
}

TEST(Check, JsonGivesPagesWithTheirAnswerRowAndProblems) {
  Sandbox box;
  Outcome r = check(box, kCourse + "\n", {"--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("{\"number\": 1, \"line\": 1, \"kind\": \"D\", \"kind_code\": 68, \"records\": false, "
                       "\"bound\": null, \"rows\": 3, \"answer_row\": 259, \"text\": \"Welcome to the survey.\"}"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"number\": 2, \"line\": 4, \"kind\": \"A\", \"kind_code\": 65, \"records\": true, "
                       "\"bound\": null, \"rows\": 1, \"answer_row\": 243"),
            std::string::npos);
  EXPECT_NE(r.out.find("\"bound\": 7, \"rows\": 2, \"answer_row\": 251"), std::string::npos);
  EXPECT_NE(r.out.find("{\"line\": 7, \"column\": null, \"page\": 4, \"severity\": \"error\", \"message\": \"blank line"),
            std::string::npos);
}

// Each trap as the one finding it gives: where, and what the message starts with.
TEST(Check, FindsEachTrapOfTheQuestionFileAtItsLine) {
  const std::string l78(78, 'x'), l79(79, 'x'), l80(80, 'x');
  std::string rows24, rows25;
  for (int i = 1; i <= 25; ++i) (i <= 24 ? rows24 : rows25) += "row " + std::to_string(i) + "\n";
  rows25 = rows24 + rows25;
  struct Case {
    const char* name;
    std::string questions;
    std::string finding;  // the one line on standard error, up to the message's first words
  };
  const std::vector<Case> cases = {
      {"blank line after the last page", "One|D\nTwo|A\n\n", "q.txt:3: error: blank line after the last response line"},
      {"trailing blanks", "One|D\n  \t", "q.txt:2: error: trailing blanks after the last response line"},
      {"blank line in CR LF", "One|D\r\n\r\n", "q.txt:2: error: blank line after the last response line"},
      {"unrecognised kind", "One|D\nTwo|x\n", "q.txt:2:4: error: unrecognised kind character 'X'"},
      {"byte above 127", "One|\x82\n", "q.txt:1:4: error: unrecognised kind character \xc3\xa9 (byte 0x82)"},
      {"response line ends at its bar", "One|\n", "q.txt:1:4: error: the response line ends at its '|'"},
      {"bar ends a 79-character piece", l78 + "|D\nTwo|D\n", "q.txt:1:79: error: the '|' is the 79th character of a line piece"},
      {"response line of 79 characters", std::string(77, 'x') + "|D\nTwo|D\n",
       "q.txt:1:80: warning: the response line fills its 79-character piece, so its line end is read as the first row"},
      {"bound 0", "How many?|0\n", "q.txt:1:10: error: numeric bound 0 is unusable"},
      {"bound above 32767", "How many?|32768\n", "q.txt:1:10: error: numeric bound 32768 is unusable"},
      {"bound that 16 bits turn into 7", "How many?|65543\n", "q.txt:1:10: error: numeric bound 65543 is unusable"},
      {"more than 25 rows", rows25 + "Last?|D\n", "q.txt:1: error: page 1 has more than 25 rows"},
      {"file ends inside a page", "One|D\nTwo\nThree", "q.txt:2: error: the file ends before page 2 has a response line"},
      {"line of 80 characters", l80 + "\nOne|D\n", "q.txt:1: warning: line of 80 characters is drawn as 2 rows of at most 79"},
      {"line of 79 characters", l79 + "\nOne|D\n",
       "q.txt:1: warning: line of 79 characters is drawn as 2 rows of at most 79, the last one empty"},
      {"response line past its piece", "One|D" + l80 + "\nTwo|D\n",
       "q.txt:1:80: error: the response line goes on past the 79-character piece"},
      {"UTF-8", "Caf\xc3\xa9?|D\n",
       "q.txt:1:4: warning: bytes C3 A9 look like UTF-8 for '\xc3\xa9'; the screen draws each byte as a code-page-437 "
       "character: '\xe2\x94\x9c\xe2\x8c\x90'"},
      {"Ctrl-Z before the end", "One|D\nTwo|D\n\x1aThree|D\n",
       "q.txt:3:1: warning: a Ctrl-Z ends the file here: the 8 bytes after it are never read"},
      {"Ctrl-Z after carriage returns, counted as bytes", "One|D\r\nTwo|D\r\r\x1ajunk",
       "q.txt:2:8: warning: a Ctrl-Z ends the file here: the 4 bytes after it are never read"},
      {"zero byte", std::string("One\0|D\nTwo|D\n", 13), "q.txt:1:4: warning: a zero byte ends the text of its line piece"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    Outcome r = check(box, c.questions, {"--adapter", "vga"});
    EXPECT_EQ(r.status, 1) << r.out;
    auto err = lines(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_EQ(err[0].substr(0, c.finding.size()), c.finding) << r.err;
  }
}

// What is not a trap: CR LF line ends, a Ctrl-Z as the last byte, no line end
// after the last response line, the largest bound, 25 rows, a response line of
// 78 characters (79 with its line end: one piece).
TEST(Check, LegalFilesAtTheLimitsGiveNoFinding) {
  std::string rows24;
  for (int i = 1; i <= 24; ++i) rows24 += "row " + std::to_string(i) + "\n";
  for (const std::string& q : {std::string("One|D\r\nTwo|a\r\n\x1a"), std::string("One|D\nTwo|S"),
                               std::string("How many?|32767 at most\n"), rows24 + "Last|D\n",
                               std::string(76, 'x') + "|D\n", std::string("Two bars|D|A\n")}) {
    SCOPED_TRACE(q);
    Sandbox box;
    Outcome r = check(box, q, {"--adapter", "vga"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
}

TEST(Check, RowsBelowSmallerScreensAreWarningsOrForTheChosenAdapterErrors) {
  std::string q;
  for (int i = 1; i <= 21; ++i) q += "row " + std::to_string(i) + "\n";
  q += "How much?|A\n";  // row 22 at y = 344: past the bottom of a 350-line screen
  Sandbox box;
  Outcome r = check(box, q);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "q.txt:1: warning: row 22 of page 1 (from y 344) falls off the bottom of a 640x350 EGA screen\n"
            "q.txt:1: warning: rows 13 to 22 of page 1 (from y 200) fall off the bottom of a 640x200 CGA screen, "
            "and so does its answer row (y 272)\n");
  r = check(box, q, {"--adapter", "ega"});
  EXPECT_EQ(r.err, "q.txt:1: error: row 22 of page 1 (from y 344) falls off the bottom of a 640x350 EGA screen\n");
  EXPECT_NE(r.out.find("laid out on a 640x350 EGA screen"), std::string::npos);
  EXPECT_EQ(check(box, q, {"--adapter=vga"}).status, 0);
}

// The checker's page and the run agree: the blank line after the last page is a
// page of its own, and the run ends there with status 200 after the answers.
TEST(Check, PointsAtThePageWhereTheRealRunEnds) {
  Sandbox box;
  const std::string q = "How many?|9\nAnd now?|9\n\n";
  Outcome c = check(box, q);
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err.substr(0, 35), "q.txt:3: error: blank line after th");
  EXPECT_NE(c.out.find("    3      3  none no response line"), std::string::npos) << c.out;
  Outcome run = qtest::run_session(box, {"q.txt", "d.txt"}, "wait 50\ntype 5\nkey Enter\nwait 50\ntype 6\nkey Enter\nwait 100\nkey x\n");
  EXPECT_EQ(run.status, 200) << run.err;
  EXPECT_EQ(box.read("d.txt"), "\r\n" + qtest::records({5, 6}));
}

TEST(Check, UsageAndUnreadableFiles) {
  Sandbox box;
  std::string tool = qtest::tool_binary("qsurvey-check");
  Outcome r = qtest::run(tool, {"--help"}, box.dir());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("usage: qsurvey-check QUESTIONS"), std::string::npos);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--adapter", "vga"}, {"q.txt", "--adapter", "herc"}, {"q.txt", "--bogus"},
        {"q.txt", "r.txt"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    r = qtest::run(tool, args, box.dir());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("usage: qsurvey-check"), std::string::npos);
  }
  r = qtest::run(tool, {"missing.txt"}, box.dir());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "qsurvey-check: missing.txt: cannot open the question file: No such file or directory\n");
  r = qtest::run(tool, {"."}, box.dir());
  EXPECT_EQ(r.status, 2);
}

// Screen text is code page 437 and the messages are UTF-8: each reaches a JSON
// reader as the screen shows it, encoded once; a byte that is no character
// becomes U+FFFD rather than making the JSON unreadable.
TEST(Check, JsonCarriesTheScreensCharactersEncodedOnce) {
  struct Case {
    const char* name;
    std::string questions;
    std::vector<std::string> expected;  // pieces of the JSON, as UTF-8
  };
  const std::vector<Case> cases = {
      {"byte 0x82 as text and as kind", "Caf\x82|\x82\n",
       {"\"kind\": \"\xc3\xa9\"", "\"text\": \"Caf\xc3\xa9\"",
        "\"message\": \"unrecognised kind character \xc3\xa9 (byte 0x82) (D, A, S or a digit)"}},
      {"UTF-8 in the file", "Caf\xc3\xa9?|D\n",
       {"\"text\": \"Caf\xe2\x94\x9c\xe2\x8c\x90?\"",
        "look like UTF-8 for '\xc3\xa9'; the screen draws each byte as a code-page-437 character: "
        "'\xe2\x94\x9c\xe2\x8c\x90'; qsurvey-check q.txt --to-cp437 OUT converts the file\"}"}},
      {"a sequence that is no character", "X\xed\xa0\x80|D\n", {"look like UTF-8 for '\\\\xED\\\\xA0\\\\x80'"}},
      {"control bytes", "A\x01\tB|D\n", {"\"text\": \"A\xe2\x98\xba\\tB\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    Outcome r = check(box, c.questions, {"--json"});
    for (const std::string& piece : c.expected) EXPECT_NE(r.out.find(piece), std::string::npos) << piece << "\n" << r.out;
  }
}

// A question file saved as UTF-8, written over in the screen's code page: each
// character that has a byte there becomes it; one that has none is named with
// its line and column (in characters) and nothing is written, or with
// --nearest-ascii written as its nearest ASCII and listed. The converted file
// checks clean, and the listing of the original names what the screen lacks.
TEST(Check, ToCp437ConvertsOrNamesWhatTheScreenLacks) {
  const std::string utf8 = "Caf\xc3\xa9 \xe2\x80\x9e" "am Markt\xe2\x80\x9c \xe2\x80\x94 5 \xe2\x82\xac?|A\n"
                           "\xc5\x81\xc3\xb3" "d\xc5\xba, K\xc3\xbc" "che|9\n";
  struct Case {
    const char* name;
    std::string questions;
    std::vector<std::string> extra;
    int status;
    std::string written;  // "" for nothing
    std::string err;
  } cases[] = {
      {"refused", utf8, {}, 1, "",
       "q.txt:1:6: error: '\xe2\x80\x9e' (U+201E) has no form in code page 437, the screen's; --nearest-ascii writes '\"' for it\n"
       "q.txt:1:15: error: '\xe2\x80\x9c' (U+201C) has no form in code page 437, the screen's; --nearest-ascii writes '\"' for it\n"
       "q.txt:1:17: error: '\xe2\x80\x94' (U+2014) has no form in code page 437, the screen's; --nearest-ascii writes '-' for it\n"
       "q.txt:1:21: error: '\xe2\x82\xac' (U+20AC) has no form in code page 437, the screen's; --nearest-ascii writes 'EUR' for it\n"
       "q.txt:2:1: error: '\xc5\x81' (U+0141) has no form in code page 437, the screen's; --nearest-ascii writes 'L' for it\n"
       "q.txt:2:4: error: '\xc5\xba' (U+017A) has no form in code page 437, the screen's; --nearest-ascii writes 'z' for it\n"
       "qsurvey-check: out.txt not written: 6 characters without a form in code page 437\n"},
      {"nearest ASCII", utf8, {"--nearest-ascii"}, 0,
       "Caf\x82 \"am Markt\" - 5 EUR?|A\nL\xa2" "dz, K\x81" "che|9\n",
       "q.txt:1:6: warning: '\xe2\x80\x9e' (U+201E) has no form in code page 437: written as '\"'\n"
       "q.txt:1:15: warning: '\xe2\x80\x9c' (U+201C) has no form in code page 437: written as '\"'\n"
       "q.txt:1:17: warning: '\xe2\x80\x94' (U+2014) has no form in code page 437: written as '-'\n"
       "q.txt:1:21: warning: '\xe2\x82\xac' (U+20AC) has no form in code page 437: written as 'EUR'\n"
       "q.txt:2:1: warning: '\xc5\x81' (U+0141) has no form in code page 437: written as 'L'\n"
       "q.txt:2:4: warning: '\xc5\xba' (U+017A) has no form in code page 437: written as 'z'\n"},
      {"every character has its byte, a byte-order mark left out", "\xef\xbb\xbf" "Gr\xc3\xb6\xc3\x9f" "e \xc2\xbd|A\n", {}, 0,
       "Gr\x94\xe1" "e \xab|A\n", ""},
      {"a file in code page 437 already", "Caf\x82|A\n", {}, 1, "",
       "q.txt:1:4: error: byte 0x82 is no part of UTF-8 (is the file in code page 437 already?)\n"
       "qsurvey-check: out.txt not written: 1 character without a form in code page 437\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    std::vector<std::string> args = {"--to-cp437", "out.txt"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Outcome r = check(box, c.questions, args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.written.empty()) {
      EXPECT_FALSE(box.exists("out.txt"));
      continue;
    }
    EXPECT_EQ(box.read("out.txt"), c.written);
    Outcome again = qtest::run(qtest::tool_binary("qsurvey-check"), {"out.txt"}, box.dir());
    EXPECT_EQ(again.status, 0) << again.err;
  }
  Sandbox box;
  Outcome r = check(box, utf8);
  EXPECT_NE(r.err.find("q.txt:1:7: warning: '\xe2\x80\x9e' (U+201E) has no form in code page 437: the screen can never "
                       "show it (--to-cp437 OUT --nearest-ascii writes '\"')\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(check(box, utf8, {"--to-cp437", "q.txt"}).status, 2);  // over its own input
  EXPECT_EQ(check(box, utf8, {"--nearest-ascii"}).status, 2);
}

// The listing's text is the page's first row that is not blank, as drawn: line
// pieces of 79 characters, a zero byte ending a piece's text.
TEST(Check, TextIsTheFirstRowDrawn) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(79, ' ') + "Hi|D\n", "Hi"},
      {std::string(1, '\0').append(78, 'x') + "Yes|D\n", "Yes"},
      {"\n  \t\nNo zero\0 here|D\n", "No zero"},
      {"|D\n", ""},
  };
  for (const auto& [questions, text] : cases) {
    SCOPED_TRACE(questions);
    Sandbox box;
    auto out = lines(check(box, questions).out);
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[2].substr(54), text);
  }
}

// Pages after the first 10,000, or after the 100 that follow the first page no
// run gets past, are counted and not listed; so are their problems.
TEST(Check, PagesBeyondTheKeptOnesAreCounted) {
  std::string stops, passable;
  for (int i = 0; i < 150; ++i) stops += "Odd|?\n";
  for (int i = 0; i < 10050; ++i) passable += "One|D\n";
  Sandbox box;
  Outcome r = check(box, stops);
  EXPECT_EQ(r.status, 1);
  auto out = lines(r.out);
  ASSERT_EQ(out.size(), 105u) << r.out;
  EXPECT_EQ(out[0], "q.txt: pages laid out on a 640x480 VGA screen");
  EXPECT_EQ(out[102].substr(0, 12), "  101    101");
  EXPECT_EQ(out[103], "  ... 49 more pages, counted but not listed");
  EXPECT_EQ(out[104], "150 pages, 150 problems found (150 errors, 0 warnings)");
  auto err = lines(r.err);
  ASSERT_EQ(err.size(), 102u);
  EXPECT_EQ(err[101], "q.txt: 49 more problems not shown, about the pages after the first 101");
  EXPECT_NE(check(box, stops, {"--json"}).out.find("], \"page_count\": 150, \"problem_count\": 150}"),
            std::string::npos);

  r = check(box, passable);
  EXPECT_EQ(r.status, 0) << r.err;
  out = lines(r.out);
  ASSERT_EQ(out.size(), 10004u);
  EXPECT_EQ(out[0], "q.txt: pages laid out on a 640x480 VGA screen");
  EXPECT_EQ(out[10002], "  ... 50 more pages, counted but not listed");
  EXPECT_EQ(out[10003], "10050 pages, no problems found");
}

// Each page's row goes out as it is read and nothing of it is kept: a long
// file of full pages is checked in about the memory of a short one.
TEST(Check, MemoryStaysWithTheLargestPageNotTheFile) {
  std::string page;
  for (int row = 1; row <= 24; ++row) page += std::string(70, 'x') + " row " + std::to_string(100 + row) + "\n";
  page += "Agreed?|A\n";
  std::string few, many;
  for (int i = 0; i < 10; ++i) few += page;
  for (int i = 0; i < 6000; ++i) many += page;  // 11 MB, kept as rows it would take some 30 MB more
  Sandbox box;
  box.write("few.txt", few);
  box.write("many.txt", many);
  // Under AddressSanitizer memory once freed is held back for a while: none is, here.
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::map<std::string, std::string> env = {{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":quarantine_size_mb=0"}};
  double peak[2];
  for (int i = 0; i < 2; ++i) {
    Outcome o = qtest::run(QTEST_PEAK_MEMORY,
                           {"peak.txt", qtest::tool_binary("qsurvey-check"), i ? "many.txt" : "few.txt", "--json",
                            "--adapter", "vga"},
                           box.dir(), env, 120);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find(i ? "\"page_count\": 6000" : "\"page_count\": 10"), std::string::npos);
    peak[i] = std::stod(box.read("peak.txt")) / 1024;
  }
  EXPECT_LT(peak[1] - peak[0], 8) << peak[0] << " MB for 10 pages, " << peak[1] << " MB for 6000";
}

// A file that never ends is read up to the limit and reported there.
TEST(Check, AFileThatNeverEndsIsReportedAsTooLarge) {
  Sandbox box;
  // 256 MiB of pages drawn: a second or two, many more under the sanitizers.
  Outcome r = qtest::run(qtest::tool_binary("qsurvey-check"), {"/dev/zero"}, box.dir(), {}, 240);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  auto err = lines(r.err);
  ASSERT_EQ(err.size(), 103u) << r.err.substr(0, 2000);
  EXPECT_EQ(err[101],
            "/dev/zero:1: error: the file goes on past 256 MiB: too large for a question file, or one that never ends; "
            "nothing after this is read");
  EXPECT_EQ(err[102].substr(0, 11), "/dev/zero: ");
}

// Failures of the tool's own reading and writing: one line naming the file
// and the reason, status 2, and --help and --version answered on standard output.
TEST(Check, ReadAndWriteFailuresAndTheStandardOptions) {
  Sandbox box;
  box.write("q.txt", kCourse);
  std::string tool = qtest::tool_binary("qsurvey-check");
  Outcome r = qtest::run(tool, {"/proc/self/mem"}, box.dir());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "qsurvey-check: cannot read question file /proc/self/mem: Input/output error\n");
  r = qtest::run("/bin/sh", {"-c", "cat q.txt | exec \"$0\" /dev/stdin", tool}, box.dir());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "qsurvey-check: cannot read question file /dev/stdin: a pipe cannot be read twice; give the file itself\n");

  for (const std::vector<std::string>& args : {std::vector<std::string>{"q.txt"}, {"q.txt", "--json"}, {"--help"}, {"--version"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    std::vector<std::string> shell{"-c", "exec \"$0\" \"$@\" > /dev/full", tool};
    shell.insert(shell.end(), args.begin(), args.end());
    r = qtest::run("/bin/sh", shell, box.dir());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "qsurvey-check: cannot write to standard output: No space left on device\n");
  }
  r = qtest::run(tool, {"--version"}, box.dir());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "qsurvey-check " QSURVEY_VERSION "\n");
  r = qtest::run(tool, {"--help"}, box.dir());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("The first 10000 pages are listed, of them at most 100 after"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("past 256 MiB"), std::string::npos);
}

// Outside input: any bytes, very long lines, many pages; the checker finishes.
TEST(Check, ArbitraryBytesAndHugeLinesEndInAListing) {
  std::string q = std::string(200000, '|') + std::string(100000, 'y');
  for (int i = 0; i < 256 * 40; ++i) q += char(i * 7 % 256);
  Sandbox box;
  Outcome r = check(box, q);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("problems found"), std::string::npos);
}

}  // namespace
