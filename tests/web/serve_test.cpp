// qsurvey-serve's promises, over HTTP as a browser meets them: the question
// file with its SHA-256, a new data file for every run, appends written only
// where they continue the file, a retry acknowledged without writing twice,
// and every request it does not understand refused with its own status; the
// run's recording beside its data file, by the same rules, holding only whole
// lines of a session script.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "tests/support/harness.h"

namespace {

// examples/course.txt's SHA-256, as the README's recording shows it.
constexpr const char* kCourseSha256 = "067a00ba9d84952bdd4d824620218f2365071a0aec76017cadf0802794927aa8";

struct Server {
  qtest::Sandbox box;
  std::unique_ptr<qtest::Running> process;
  int port = 0;
  std::vector<std::string> args;

  explicit Server(std::vector<std::string> options = {}) {
    box.write("web/index.html", "<!doctype html>page");
    box.write("web/qsurvey.js", "// module");
    box.write("web/qsurvey.wasm", std::string("\0asm", 4));
    std::filesystem::create_directories(box.path("data"));
    args = {std::string(QTEST_SOURCE_DIR) + "/examples/course.txt", "data", "--listen", "127.0.0.1:0", "--web", "web"};
    args.insert(args.end(), options.begin(), options.end());
    Launch();
  }
  // The server killed (as by a power cut) and started again on the same folders.
  void Restart() {
    process->signal(SIGKILL);
    process->wait();
    Launch();
  }
  void Launch() {
    process = std::make_unique<qtest::Running>(QTEST_SERVE, args, box.dir());
    std::smatch m;
    std::string out;
    qtest::eventually([&] {
      out = process->out();
      return std::regex_search(out, m, std::regex("http://127\\.0\\.0\\.1:([0-9]+)/")) || !process->running();
    });
    if (std::regex_search(out, m, std::regex("http://127\\.0\\.0\\.1:([0-9]+)/"))) port = std::stoi(m[1]);
  }
  httplib::Client client() const { return httplib::Client("127.0.0.1", port); }
  std::string data(const std::string& run) const { return box.read("data/" + run + ".txt"); }
};

TEST(Serve, ServesThePageTheModuleAndTheQuestionFileWithItsHash) {
  Server s;
  ASSERT_NE(s.port, 0) << s.process->err();
  auto c = s.client();
  auto q = c.Get("/questions");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->status, 200);
  std::ifstream course(std::string(QTEST_SOURCE_DIR) + "/examples/course.txt", std::ios::binary);
  EXPECT_EQ(q->body, std::string(std::istreambuf_iterator<char>(course), {}));
  EXPECT_EQ(q->get_header_value("X-Questions-SHA256"), kCourseSha256);
  EXPECT_EQ(q->get_header_value("X-Questions-Name"), "course.txt");
  EXPECT_EQ(q->body.size(), 393u);
  // The page and the module as they are, to a browser that would take them
  // compressed too: compressing them afresh for every load costs more than
  // sending them does.
  const httplib::Headers browser{{"Accept-Encoding", "gzip, deflate, br, zstd"}};
  auto page = c.Get("/", browser);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, "<!doctype html>page");
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_FALSE(page->has_header("Content-Encoding"));
  auto js = c.Get("/qsurvey.js", browser);
  ASSERT_TRUE(js);
  EXPECT_EQ(js->body, "// module");
  EXPECT_EQ(js->get_header_value("Content-Type"), "text/javascript");
  EXPECT_FALSE(js->has_header("Content-Encoding"));
  auto wasm = c.Get("/qsurvey.wasm", browser);
  ASSERT_TRUE(wasm);
  EXPECT_EQ(wasm->get_header_value("Content-Type"), "application/wasm");
  EXPECT_EQ(wasm->body, std::string("\0asm", 4));
  EXPECT_FALSE(wasm->has_header("Content-Encoding"));
}

TEST(Serve, EachRunGetsANewFileNamedByItsStartAndAppendsContinueIt) {
  Server s;
  ASSERT_NE(s.port, 0) << s.process->err();
  auto c = s.client();
  auto stale = c.Post("/runs", "0000", "text/plain");
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->status, 409) << "a page loaded before the question file changed";
  auto first = c.Post("/runs", kCourseSha256, "text/plain");
  auto second = c.Post("/runs", kCourseSha256, "text/plain");
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first->status, 201);
  std::string run = first->body.substr(0, first->body.find('\n'));
  httplib::Headers token = {{"Authorization", "Bearer " + first->body.substr(run.size() + 1, 32)}};
  EXPECT_TRUE(std::regex_match(run, std::regex("[0-9]{8}T[0-9]{6}\\.[0-9]{3}Z-[0-9a-f]{16}"))) << run;
  EXPECT_NE(second->body, first->body);
  EXPECT_TRUE(s.box.exists("data/" + run + ".txt"));
  EXPECT_EQ(s.data(run), "");

  // Each append in turn, and what the file holds after it: a retry of bytes
  // already there is acknowledged and not written again; bytes that do not
  // continue the file are refused.
  struct Step {
    std::string query, body;
    int status;
    std::string file;
  } steps[] = {
      {"?offset=0", "\r\n", 200, "\r\n"},
      {"?offset=0", "\r\n", 200, "\r\n"},                    // the answer was lost, the page sends again
      {"?offset=2", "050000 ", 200, "\r\n050000 "},
      {"?offset=2", "050000 ", 200, "\r\n050000 "},
      {"?offset=2", "099999 ", 409, "\r\n050000 "},          // other bytes where these are
      {"?offset=4", "0000 0", 400, "\r\n050000 "},           // the file's end, and a byte no run writes
      {"?offset=20", "000001 ", 409, "\r\n050000 "},         // a gap
      {"", "000001 ", 400, "\r\n050000 "},                   // no offset
      {"?offset=-1", "000001 ", 400, "\r\n050000 "},
      {"?offset=9x", "000001 ", 400, "\r\n050000 "},
      {"?offset=9", "000001 ", 200, "\r\n050000 000001 "},
  };
  for (const Step& step : steps) {
    auto r = c.Post(("/runs/" + run + step.query).c_str(), token, step.body, "application/octet-stream");
    ASSERT_TRUE(r) << step.query;
    EXPECT_EQ(r->status, step.status) << step.query << " " << testing::PrintToString(step.body) << ": " << r->body;
    EXPECT_EQ(s.data(run), step.file) << step.query;
  }
  auto acknowledged = c.Post(("/runs/" + run + "?offset=9").c_str(), token, "000001 ", "application/octet-stream");
  ASSERT_TRUE(acknowledged);
  EXPECT_EQ(acknowledged->body, "16\n") << "the answer names the file's length";
}

// A run's recording: created with its data file, under its name, its owner's
// alone; appended to as the data file is, but judged as a session script.
TEST(Serve, EachRunsRecordingIsBesideItsDataFileAndTakesOnlyWholeScriptLines) {
  Server s;
  ASSERT_NE(s.port, 0) << s.process->err();
  auto c = s.client();
  auto created = c.Post("/runs", kCourseSha256, "text/plain");
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 201);
  EXPECT_EQ(created->get_header_value("X-Max-Body-Bytes"), "4096") << "the page sends pieces no larger";
  std::string run = created->body.substr(0, created->body.find('\n'));
  std::string token = created->body.substr(run.size() + 1, 32);
  ASSERT_TRUE(s.box.exists("data/" + run + ".session"));
  struct stat st {};
  ASSERT_EQ(::stat(s.box.path("data/" + run + ".session").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(s.box.read("data/" + run + ".session"), "");

  const std::string head = "# qsurvey recording\nadapter vga\n";
  const std::string end = "?offset=" + std::to_string(head.size());  // the file's end after it
  const std::string page = "wait 802\npress left  # 2026-12-24T12:00:01.086Z\n";
  const std::string other_token = std::string(31, '0') + "1";
  struct Step {
    std::string query, body;
    int status;
    std::string file;
    bool holder = true;
  } steps[] = {
      {"?offset=0", head, 200, head},
      {"?offset=0", head, 200, head},                     // the answer was lost, the page sends again
      {end, page, 403, head, false},                      // another page's token
      {"?offset=5", "adapter ega\n", 409, head},          // other bytes where these are
      {"?offset=40", page, 409, head},                    // a gap
      {end, "wait 5\nfly away\n", 400, head},             // no command of the script
      {end, "wait 5\npress le", 400, head},               // a line cut short
      {end, std::string("wait 5\n\0\0\n", 10), 400, head},  // zeros end a script: nothing may follow
      {end, "move 1\n", 400, head},                       // a command without its argument
      {"", page, 400, head},                              // no offset
      {end, page, 200, head + page},
      {end, page + "release left\n", 200, head + page + "release left\n"},  // a retry with more
  };
  for (const Step& step : steps) {
    httplib::Headers auth = {{"Authorization", "Bearer " + (step.holder ? token : other_token)}};
    auto r = c.Post(("/runs/" + run + "/recording" + step.query).c_str(), auth, step.body, "application/octet-stream");
    ASSERT_TRUE(r) << step.query;
    EXPECT_EQ(r->status, step.status) << step.query << " " << testing::PrintToString(step.body) << ": " << r->body;
    EXPECT_EQ(s.box.read("data/" + run + ".session"), step.file) << step.query;
  }
  EXPECT_EQ(s.data(run), "") << "the data file is the data file's own";
  httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  auto length = c.Post(("/runs/" + run + "/recording?offset=0").c_str(), auth, head, "application/octet-stream");
  ASSERT_TRUE(length);
  EXPECT_EQ(length->body, std::to_string(head.size() + page.size() + 13) + "\n") << "the answer names the file's length";
  // The data file's appends are judged as data, the recording's as a script.
  auto data = c.Post(("/runs/" + run + "?offset=0").c_str(), auth, head, "application/octet-stream");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->status, 400);
  auto ended = c.Post(("/runs/" + run + "/end?status=0").c_str(), auth, "", "text/plain");
  ASSERT_TRUE(ended);
  auto late = c.Post(("/runs/" + run + "/recording?offset=" + std::to_string(head.size() + page.size() + 13)).c_str(),
                     auth, "wait 1\n", "application/octet-stream");
  ASSERT_TRUE(late);
  // Remembered a while as ended (a retried end is answered alike): 409, the run has ended.
  EXPECT_EQ(late->status, 409) << "an ended run takes nothing more";
}

// --record puts the recordings in a folder of their own, and a recording
// has its limit as the data file has its own.
TEST(Serve, RecordingsGoWhereRecordSaysUpToTheirLimit) {
  qtest::Sandbox elsewhere;
  Server s({"--record", elsewhere.dir().string(), "--max-recording-bytes", "40"});
  ASSERT_NE(s.port, 0) << s.process->err();
  auto c = s.client();
  auto created = c.Post("/runs", kCourseSha256, "text/plain");
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 201);
  std::string run = created->body.substr(0, created->body.find('\n'));
  httplib::Headers auth = {{"Authorization", "Bearer " + created->body.substr(run.size() + 1, 32)}};
  EXPECT_TRUE(s.box.exists("data/" + run + ".txt"));
  EXPECT_FALSE(s.box.exists("data/" + run + ".session"));
  ASSERT_TRUE(elsewhere.exists(run + ".session"));
  auto first = c.Post(("/runs/" + run + "/recording?offset=0").c_str(), auth, "adapter vga\nwait 10\n", "text/plain");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  auto beyond = c.Post(("/runs/" + run + "/recording?offset=20").c_str(), auth, "press left\nrelease left\nwait 1\n",
                       "text/plain");
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->status, 413) << beyond->body;
  EXPECT_EQ(elsewhere.read(run + ".session"), "adapter vga\nwait 10\n");
  // A write torn by a power cut, the page's retry still on its way: the new
  // bytes are judged with the line they finish.
  elsewhere.write(run + ".session", "adapter vga\nwait 10\npress le");
  s.Restart();
  auto wrong = s.client().Post(("/runs/" + run + "/recording?offset=28").c_str(), auth, "xx\n", "text/plain");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 400) << wrong->body;
  auto finished = s.client().Post(("/runs/" + run + "/recording?offset=20").c_str(), auth, "press left\n", "text/plain");
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->status, 200) << finished->body;
  EXPECT_EQ(elsewhere.read(run + ".session"), "adapter vga\nwait 10\npress left\n");
}

TEST(Serve, RefusesWhatItDoesNotKnowAndServesNothingOfTheDataFolder) {
  Server s;
  ASSERT_NE(s.port, 0) << s.process->err();
  auto c = s.client();
  auto created = c.Post("/runs", kCourseSha256, "text/plain");
  ASSERT_TRUE(created);
  std::string run = created->body.substr(0, created->body.find('\n'));
  s.box.write("data/20200101T000000.000Z-0123456789abcdef.txt", "another file in the folder\n");
  struct Case {
    const char* method;
    std::string path;
    int status;
  } cases[] = {
      {"POST", "/runs/20200101T000000.000Z-0123456789abcdef?offset=0", 404},  // not a run of this server
      {"POST", "/runs/../etc/passwd?offset=0", 404},
      {"POST", "/runs/" + run + ".txt?offset=0", 404},
      {"GET", "/runs/" + run, 404},
      {"GET", "/" + run + ".txt", 404},
      {"GET", "/data/" + run + ".txt", 404},
      {"GET", "/../course.txt", 404},
      {"GET", "/web/index.html", 404},
  };
  for (const Case& k : cases) {
    auto r = std::string(k.method) == "GET" ? c.Get(k.path.c_str()) : c.Post(k.path.c_str(), "x", "text/plain");
    ASSERT_TRUE(r) << k.path;
    EXPECT_EQ(r->status, k.status) << k.method << " " << k.path;
  }
  EXPECT_EQ(s.box.read("data/20200101T000000.000Z-0123456789abcdef.txt"), "another file in the folder\n");
  auto huge = c.Post(("/runs/" + run + "?offset=0").c_str(), std::string(size_t(2) << 20, '0'), "application/octet-stream");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->status, 413);
  EXPECT_EQ(s.data(run), "");
  // SIGTERM ends it cleanly; what it acknowledged is on the disk already.
  s.process->signal(SIGTERM);
  EXPECT_EQ(s.process->wait(), 0);
}

TEST(Serve, StartUpProblemsNameTheFileAndTheReason) {
  qtest::Sandbox box;
  std::filesystem::create_directories(box.path("data"));
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"missing.txt", "data"}, "cannot read question file missing.txt"},
      {{std::string(QTEST_SOURCE_DIR) + "/examples/course.txt", "data", "--web", "nowhere"}, "cannot read nowhere/index.html"},
      {{std::string(QTEST_SOURCE_DIR) + "/examples/course.txt", "data", "--listen", "localhost"}, "--listen wants ADDR:PORT"},
      {{"only-one"}, "usage: qsurvey-serve"},
  };
  for (const Case& k : cases) {
    qtest::Outcome r = qtest::run(QTEST_SERVE, k.args, box.dir());
    EXPECT_EQ(r.status, 2) << k.says;
    EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
  }
}

}  // namespace
