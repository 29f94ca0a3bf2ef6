// qsurvey-preview through its binary: every picture equals the screen a real
// run shows at that moment, pixel for pixel; index.html lists the pages in
// order with their text escaped; problems are the checker's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace {

using qtest::Outcome;
using qtest::Picture;
using qtest::Sandbox;

Outcome preview(const Sandbox& box, const std::string& questions, std::vector<std::string> extra = {}) {
  box.write("q.txt", questions);
  std::vector<std::string> args{"q.txt", "out"};
  args.insert(args.end(), extra.begin(), extra.end());
  return qtest::run(qtest::tool_binary("qsurvey-preview"), args, box.dir());
}

// Pixels that differ between two pictures of the same size.
int differences(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height) return -1;
  int n = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) n += a.rgb[i] != b.rgb[i];
  return n;
}

// Each page's picture against a snapshot of the real run, taken once the page
// and its widget are up: a display page, a rating page before and after a press
// in the middle of the line, and a numeric page with its cursor shown.
TEST(Preview, PicturesEqualTheScreensOfARealRun) {
  Sandbox box;
  const std::string q =
      "Welcome.\n\nClick NEXT to begin.|D\n"
      "The lectures were easy to follow.|A\n"
      "How many of the 7 workshops\ndid you attend?|7\n";
  Outcome r = preview(box, q);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "q.txt: 3 pages drawn into out/index.html\n");

  // The answer row of the one-row rating page is at y = 243 on this screen.
  const std::string script =
      "wait 100\nsnap real-1.png\npress left\nwait 100\nrelease left\nwait 100\n"
      "wait 100\nsnap real-2.png\ngoto 319 243\npress left\nwait 100\nsnap real-2-marked.png\nrelease left\n"
      "move 0 30\nwait 100\npress left\nwait 100\nrelease left\nwait 100\n"
      "wait 100\nsnap real-3.png\ntype 5\nkey Enter\n";
  Outcome run = qtest::run_session(box, {"q.txt", "d.txt"}, script);
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(box.read("d.txt"), "\r\n" + qtest::records({50000, 5}));

  for (auto [mine, real] : std::vector<std::pair<std::string, std::string>>{{"out/page-001.png", "real-1.png"},
                                                                             {"out/page-002.png", "real-2.png"},
                                                                             {"out/page-002-marked.png", "real-2-marked.png"},
                                                                             {"out/page-003.png", "real-3.png"}}) {
    SCOPED_TRACE(mine);
    Picture a = qtest::load_png(box.path(mine)), b = qtest::load_png(box.path(real));
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(differences(a, b), 0);
  }
  // The numeric field's cursor block and the rating marker are really there.
  Picture number = qtest::load_png(box.path("out/page-003.png"));
  EXPECT_EQ(number.white_in(319, 251, 327, 259), 81) << number.art(300, 248, 330, 262);
  Picture marked = qtest::load_png(box.path("out/page-002-marked.png"));
  Picture plain = qtest::load_png(box.path("out/page-002.png"));
  EXPECT_EQ(marked.white_in(319, 236, 319, 242), 7);
  EXPECT_EQ(plain.white_in(6, 236, 632, 242), 0);
}

TEST(Preview, SmallerScreensAndPagesTheRunCannotPass) {
  Sandbox box;
  Outcome r = preview(box, "Rate it.|S\nHow many?|0\nOdd|?\n", {"--adapter", "cga"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "q.txt:2:10: error: numeric bound 0 is unusable (a bound is 1 to 32767): the run stops here with "
            "\"Invalid number range in question file.\" (status 200)\n"
            "q.txt:3:4: error: unrecognised kind character '?' (D, A, S or a digit); the run ends here on the "
            "unrecognised-kind screen (status 200), after the earlier pages' answers\n");
  for (const char* f : {"out/page-001.png", "out/page-001-marked.png", "out/page-002.png", "out/page-002-text.png",
                        "out/page-003.png", "out/page-003-text.png"}) {
    SCOPED_TRACE(f);
    Picture p = qtest::load_png(box.path(f));
    EXPECT_EQ(p.width, 640);
    EXPECT_EQ(p.height, 200);
  }
  // The screen that ends the run: its message at the top left, the page's text gone.
  Picture end = qtest::load_png(box.path("out/page-002.png"));
  Picture text = qtest::load_png(box.path("out/page-002-text.png"));
  EXPECT_GT(end.white_in(0, 0, 8 * 38, 7), 0);
  EXPECT_GT(end.white_in(0, 50, 8 * 22, 57), 0);
  EXPECT_EQ(end.white_in(0, 8, 639, 49), 0);
  EXPECT_GT(text.white_in(280, 8, 360, 15), 0);
  EXPECT_EQ(text.white_in(0, 0, 639, 7), 0);

  // The run ends on the same screen.
  Outcome run = qtest::run_session(box, {"q.txt", "d.txt"},
                                   "adapter cga\nwait 100\ngoto 319 103\npress left\nwait 100\nrelease left\n"
                                   "move 0 30\nwait 100\npress left\nwait 100\nrelease left\nwait 300\n"
                                   "snap real.png\nkey x\n");
  EXPECT_EQ(run.status, 200) << run.err;
  EXPECT_EQ(differences(end, qtest::load_png(box.path("real.png"))), 0);
}

TEST(Preview, IndexShowsEveryPageInOrderWithItsTextEscaped) {
  Sandbox box;
  Outcome r = preview(box, "<script>alert('x')</script> & \"quotes\" \x82\n|D\nSecond|a\n");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string html = box.read("out/index.html");
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;quotes&quot; \xc3\xa9"),
            std::string::npos)
      << html;
  size_t first = html.find("<h2>Page 1: kind D (display), line 1</h2>");
  size_t second = html.find("<h2>Page 2: kind A (agree), line 3</h2>");
  EXPECT_NE(first, std::string::npos) << html;
  EXPECT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_LT(html.find("src=\"page-001.png\""), second);
  EXPECT_GT(html.find("src=\"page-002.png\""), second);
  EXPECT_GT(html.find("src=\"page-002-marked.png\""), second);
}

TEST(Preview, WarnsWithTheCheckersMessages) {
  Sandbox box;
  const std::string q = std::string(90, 'w') + "\nCaf\xc3\xa9|D\n\n";
  Outcome r = preview(box, q);
  EXPECT_EQ(r.status, 1);
  Outcome c = qtest::run(qtest::tool_binary("qsurvey-check"), {"q.txt"}, box.dir());
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(r.err, c.err);
  EXPECT_NE(r.err.find("q.txt:3: error: blank line"), std::string::npos);
  std::string html = box.read("out/index.html");
  EXPECT_NE(html.find("q.txt:3: error: blank line"), std::string::npos);
  EXPECT_TRUE(box.exists("out/page-002.png"));  // the blank page, as the run ends on it
}

TEST(Preview, UsageAndUnwritableFolder) {
  Sandbox box;
  std::string tool = qtest::tool_binary("qsurvey-preview");
  EXPECT_EQ(qtest::run(tool, {"--help"}, box.dir()).status, 0);
  box.write("q.txt", "One|D\n");
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"q.txt"}, {"q.txt", "out", "more"},
                                               {"q.txt", "out", "--adapter", "mda"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    Outcome r = qtest::run(tool, args, box.dir());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage: qsurvey-preview"), std::string::npos);
  }
  box.write("file", "");
  Outcome r = qtest::run(tool, {"q.txt", "file"}, box.dir());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.substr(0, 41), "qsurvey-preview: file: cannot make the fo");
  r = qtest::run(tool, {"none.txt", "out"}, box.dir());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("none.txt: cannot open the question file"), std::string::npos);
}

// A picture or the index that cannot be written: the first such file is named
// with the reason, nothing is written after it, no piece of it is left in the
// folder, and the status is 2. A folder in the way stands for a name that
// cannot be taken, the file-size limit for a write that fails.
TEST(Preview, AFileThatCannotBeWrittenIsNamedWithTheReason) {
  for (const char* name : {"page-001.png", "page-002-marked.png", "index.html"}) {
    SCOPED_TRACE(name);
    Sandbox box;
    std::filesystem::create_directories(box.path(std::string("out/") + name + "/in-the-way"));
    Outcome r = preview(box, "One|D\nTwo|A\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "qsurvey-preview: cannot write out/" + std::string(name) + ": Is a directory\n");
    EXPECT_EQ(box.exists("out/index.html"), std::string(name) == "index.html");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(box.path("out")), {}),
              std::string(name) == "page-001.png" ? 1 : std::string(name) == "index.html" ? 4 : 3);
  }
  Sandbox box;
  box.write("q.txt", "One|D\nTwo|A\n");
  Outcome r = qtest::run("/usr/bin/prlimit", {"--fsize=100", qtest::tool_binary("qsurvey-preview"), "q.txt", "out"},
                         box.dir());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "qsurvey-preview: cannot write out/page-001.png: File too large\n");
  EXPECT_TRUE(std::filesystem::is_empty(box.path("out")));
}

// The outputs never write through a link and never replace the question file:
// a link planted at an output's name is replaced by the output, its target
// untouched; the question file at an output's name, by a hard link or given
// from the folder itself, ends the preview there with the reason.
TEST(Preview, OutputsNeverFollowLinksNorReplaceTheQuestionFile) {
  const std::string questions = "One|D\nTwo|A\n";
  {
    Sandbox box;
    box.write("other.txt", "keep me");
    std::filesystem::create_directories(box.path("out"));
    std::filesystem::create_symlink("../q.txt", box.path("out/page-002.png"));
    std::filesystem::create_symlink("../other.txt", box.path("out/index.html"));
    Outcome r = preview(box, questions);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(box.read("q.txt"), questions);
    EXPECT_EQ(box.read("other.txt"), "keep me");
    for (const char* name : {"out/page-002.png", "out/index.html"}) {
      EXPECT_FALSE(std::filesystem::is_symlink(box.path(name))) << name;
    }
    EXPECT_TRUE(qtest::load_png(box.path("out/page-002.png")).ok());
  }
  struct Case {
    const char* questions;  // the name the tool is given
    const char* hard_link;  // a second name of the question file in the folder, or null
    const char* refused;
  } cases[] = {
      {"q.txt", "out/page-002.png", "out/page-002.png"},
      {"out/index.html", nullptr, "out/index.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    Sandbox box;
    std::filesystem::create_directories(box.path("out"));
    box.write(c.hard_link ? "q.txt" : c.questions, questions);
    if (c.hard_link) std::filesystem::create_hard_link(box.path("q.txt"), box.path(c.hard_link));
    Outcome r = qtest::run(qtest::tool_binary("qsurvey-preview"), {c.questions, "out"}, box.dir());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("qsurvey-preview: cannot write ") + c.refused + ": it is the question file\n");
    EXPECT_EQ(box.read(c.refused), questions);
  }
}

TEST(Preview, ReadAndWriteFailuresAndTheStandardOptions) {
  Sandbox box;
  std::string tool = qtest::tool_binary("qsurvey-preview");
  Outcome r = qtest::run(tool, {"/proc/self/mem", "out"}, box.dir());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "qsurvey-preview: cannot read question file /proc/self/mem: Input/output error\n");
  box.write("q.txt", "One|D\n");
  r = qtest::run("/bin/sh", {"-c", "exec \"$0\" q.txt out > /dev/full", tool}, box.dir());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "qsurvey-preview: cannot write to standard output: No space left on device\n");
  r = qtest::run(tool, {"--version"}, box.dir());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "qsurvey-preview " QSURVEY_VERSION "\n");
}

// Only the pages kept are drawn: here the 100 after the first one no run gets past.
TEST(Preview, PagesBeyondTheKeptOnesAreCountedNotDrawn) {
  std::string q;
  for (int i = 0; i < 120; ++i) q += "Odd|?\n";
  Sandbox box;
  Outcome r = preview(box, q);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "q.txt: 101 pages drawn into out/index.html\n");
  EXPECT_TRUE(box.exists("out/page-101.png"));
  EXPECT_FALSE(box.exists("out/page-102.png"));
  std::string html = box.read("out/index.html");
  EXPECT_NE(html.find("<p>120 pages on a 640x480 VGA screen.</p>"), std::string::npos);
  EXPECT_NE(html.find("<p>19 more pages, counted but not drawn.</p>"), std::string::npos);
}

}  // namespace
