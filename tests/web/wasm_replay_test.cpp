// The WebAssembly build (scripts/build-web) against the native binary: the same
// question files and session scripts, replayed under Node through the
// session-script device, must give the same data file, exit status, standard
// output and standard error, byte for byte. A thousand random files and random
// respondents (tests/support/random_sessions.h, with wilder input on top) run
// in one Node process; examples/course.session runs on its own with its
// pictures compared pixel for pixel.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "tests/support/harness.h"
#include "tests/support/random_sessions.h"

namespace {

const std::string kWebDir = QTEST_WEB_DIR;  // empty when emscripten was not found at configure time
const std::string kNode = QTEST_NODE;
const std::string kRunner = QTEST_WASM_RUN;

// Fills why and returns true when the comparison cannot run. The caller passes why empty, because
// the result is simply whether it holds text at the end. The configured paths are tested first:
// with an empty kWebDir the second test would look for /qsurvey.wasm at the root of the file
// system.
bool skip_without_web(std::string& why) {
  if (kWebDir.empty() || kNode.empty()) why = "emscripten or node not found when configured (scripts/setup --test installs them)";
  else if (!qtest::fs::exists(kWebDir + "/qsurvey.wasm")) why = kWebDir + "/qsurvey.wasm is not built";
  return !why.empty();
}

// A respondent who does anything: the rounds that answer every kind of page,
// mixed with motion, stray buttons, keys of every sort (Esc, Backspace, digits
// past the bound, keys without a character), long waits and, rarely, a break.
std::string wild_script(std::mt19937& random, size_t pages) {
  // Draws from 0 to n - 1, so n must be at least 1.
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  std::string s;
  if (pick(20) == 0) s += std::string("adapter ") + (pick(2) ? "ega\n" : pick(2) ? "cga\n" : "none\n");
  if (pick(50) == 0) s += "mouse none\n";
  if (pick(50) == 0) s += "drivers missing\n";
  static const char* const kKeys[] = {"Enter", "Esc", "Backspace", "Tab", "Up", "F1", "Alt+X", "#0", "#255", "7", "0"};
  // One page gives 0 to 11 steps, so a script may also have no wild part at all.
  size_t steps = size_t(pick(int(6 * pages + 6)));
  for (size_t i = 0; i < steps; ++i) {
    switch (pick(9)) {
      case 0: s += qtest::answer_anything(1); break;
      case 1: s += "move " + std::to_string(pick(601) - 300) + " " + std::to_string(pick(601) - 300) + "\n"; break;
      // The ranges go past 639 and 479, so targets beyond the right and bottom edges of a 640 by
      // 480 screen are tried too.
      case 2: s += "goto " + std::to_string(pick(700)) + " " + std::to_string(pick(500)) + "\n"; break;
      case 3: s += std::string(pick(2) ? "press " : "release ") + (pick(4) ? "left\n" : "right\n"); break;
      case 4: s += std::string("key ") + kKeys[pick(int(std::size(kKeys)))] + "\n"; break;
      case 5: s += "type " + std::to_string(pick(100000)) + "\n"; break;
      case 6: s += "wait " + std::to_string(pick(3) ? pick(120) : pick(5000)) + "\n"; break;
      case 7: s += "check " + std::to_string(1 + pick(3)) + "\nmove 0 " + std::to_string(pick(80)) + "\nwait 1\n"; break;
      // A break takes two draws, 1 in 9 and then 1 in 40, which makes about one step in 360.
      default: if (pick(40) == 0) s += "break\n"; break;
    }
  }
  // The plain rounds come last, so a run that the wild steps have not ended still gets answers for
  // its remaining pages.
  return s + qtest::answer_anything(2 * pages + 2);
}

// Escapes quotes and backslashes only, which is enough for the paths and arguments passed here. A
// newline or other control character in text would make the job file invalid JSON.
std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// One trial's input, drawn once and then written out for both sides, so a difference in results
// cannot come from the random draws.
struct Case {
  std::vector<std::string> args;
  std::string questions, script, data;  // data: the data file's bytes before the run
};

TEST(WasmAgainstNative, RandomFilesAndRespondentsGiveTheSameBytes) {
  std::string why;
  if (skip_without_web(why)) GTEST_SKIP() << why;
  constexpr int kTrials = 1000;
  // With a fixed seed, a trial number in a failure message names the same case on the next run.
  // This holds for one standard library, since the C++ standard leaves the distribution's method
  // open.
  std::mt19937 random(20261225);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  std::vector<Case> cases;
  for (int trial = 0; trial < kTrials; ++trial) {
    Case c;
    c.questions = qtest::random_question_file(random);
    // A generous estimate: a file with the two pages "Agree?|A" and "Thanks.|D", each ending in a
    // newline, gives 1 + 2 + 2 = 5. Counting too many pages only lengthens the script.
    size_t pages = 1;
    for (char ch : c.questions) pages += ch == '|' || ch == '\n';
    c.script = wild_script(random, pages);
    if (pick(4) == 0) c.data = std::string(size_t(pick(120)), 'x') + (pick(2) ? "\r\n" : "");
    c.args = {"q.txt", "d.txt"};
    // Two thirds of these thresholds are 0 to 59; the rest run from -30000 to 69999, so some do
    // not fit in a signed 16-bit number.
    if (pick(5) == 0) c.args.push_back(std::to_string(pick(3) ? pick(60) : pick(100000) - 30000));
    if (pick(60) == 0) c.args = {"q.txt"};
    // This and the line above replace the whole list, dropping a threshold drawn before. No trial
    // directory gets a missing.txt, so the question file cannot be opened.
    if (pick(60) == 0) c.args = {"missing.txt", "d.txt"};
    cases.push_back(c);
  }

  qtest::Sandbox native_root, wasm_root;
  auto make = [&](const qtest::fs::path& root, int i) {
    qtest::fs::path dir = root / std::to_string(i);
    qtest::fs::create_directories(dir);
    std::ofstream(dir / "q.txt", std::ios::binary) << cases[size_t(i)].questions;
    std::ofstream(dir / "session.txt", std::ios::binary) << cases[size_t(i)].script;
    // Empty data means no file at all rather than an empty one, so runs that must create their
    // data file are covered as well.
    if (!cases[size_t(i)].data.empty()) std::ofstream(dir / "d.txt", std::ios::binary) << cases[size_t(i)].data;
    return dir;
  };
  const std::string binary = qtest::qsurvey_binary();
  std::string jobs = "[";
  for (int i = 0; i < kTrials; ++i) {
    qtest::fs::path dir = make(wasm_root.dir(), i);
    // The wasm side is given the native binary's path as argv0, so output that names the program
    // can still match. The results go beside the trial directories, not into them, which keeps
    // both working directories alike.
    jobs += std::string(i ? ",\n" : "") + "{\"cwd\":" + json_string(dir.string()) + ",\"argv0\":" + json_string(binary) +
            ",\"results\":" + json_string((wasm_root.dir() / ("result-" + std::to_string(i))).string()) +
            ",\"env\":{\"QSURVEY_SCRIPT\":\"session.txt\"},\"args\":[";
    for (size_t k = 0; k < cases[size_t(i)].args.size(); ++k) {
      if (k) jobs += ',';
      jobs += json_string(cases[size_t(i)].args[k]);
    }
    jobs += "]}";
  }
  wasm_root.write("jobs.json", jobs + "]");
  // The wasm side in the background, one Node for all; the native side meanwhile, eight at a time.
  qtest::Running node(kNode, {kRunner, kWebDir + "/qsurvey.js", "--batch", wasm_root.path("jobs.json").string()},
                      wasm_root.dir());
  std::vector<qtest::Outcome> native(kTrials);
  for (int first = 0; first < kTrials; first += 8) {
    std::vector<std::unique_ptr<qtest::Running>> batch;
    for (int i = first; i < std::min(first + 8, kTrials); ++i)
      batch.push_back(std::make_unique<qtest::Running>(binary, cases[size_t(i)].args, make(native_root.dir(), i),
                                                       std::map<std::string, std::string>{{"QSURVEY_SCRIPT", "session.txt"}}));
    // The whole batch is collected before the next one starts, so at most eight native runs are
    // alive at once. Trial 19, in the batch from 16, is batch[3].
    for (int i = first; i < std::min(first + 8, kTrials); ++i) native[size_t(i)] = batch[size_t(i - first)]->finish();
  }
  qtest::Outcome batch = node.finish(std::chrono::minutes(10));
  ASSERT_EQ(batch.status, 0) << batch.out << batch.err;

  // Five differing trials end the loop, which keeps the report readable. The statuses are then
  // counted only up to that point.
  int differing = 0;
  std::map<int, int> statuses;
  for (int i = 0; i < kTrials && differing < 5; ++i) {
    std::string n = std::to_string(i), result = "result-" + n;
    int status = std::stoi(wasm_root.read(result + ".status"));
    ++statuses[status];
    bool same = status == native[size_t(i)].status && wasm_root.read(result + ".out") == native[size_t(i)].out &&
                wasm_root.read(result + ".err") == native[size_t(i)].err &&
                wasm_root.read(n + "/d.txt") == native_root.read(n + "/d.txt");
    if (same) continue;
    ++differing;
    ADD_FAILURE() << "trial " << i << ": native status " << native[size_t(i)].status << ", wasm " << status
                  << "\nquestions: " << testing::PrintToString(cases[size_t(i)].questions)
                  << "\nnative out/err: " << native[size_t(i)].out << native[size_t(i)].err
                  << "\nwasm out/err: " << wasm_root.read(result + ".out") << wasm_root.read(result + ".err")
                  << "\nnative data: " << testing::PrintToString(native_root.read(n + "/d.txt"))
                  << "\nwasm data:   " << testing::PrintToString(wasm_root.read(n + "/d.txt"));
  }
  // How widely the runs spread over the program's ends.
  for (auto [status, count] : statuses) RecordProperty("status_" + std::to_string(status), count);
  // Without this, the test could pass while nearly all runs stopped at the same early error on
  // both sides.
  EXPECT_GE(statuses.size(), 4u) << "the random runs reach too few of the program's ends";
}

TEST(WasmAgainstNative, ExampleSessionGivesTheSameDataAndPictures) {
  std::string why;
  if (skip_without_web(why)) GTEST_SKIP() << why;
  const qtest::fs::path examples = qtest::fs::path(QTEST_SOURCE_DIR) / "examples";
  std::map<std::string, std::string> env = {{"QSURVEY_SCRIPT", (examples / "course.session").string()}};
  // The inputs are absolute paths because each run works in its own sandbox; the data file is
  // relative, so each side writes its own copy there.
  std::vector<std::string> args = {(examples / "course.txt").string(), "answers.txt"};
  qtest::Sandbox native_box, wasm_box;
  qtest::Outcome native = qtest::run(qtest::qsurvey_binary(), args, native_box.dir(), env);
  std::vector<std::string> wasm_args = {kRunner, kWebDir + "/qsurvey.js"};
  wasm_args.insert(wasm_args.end(), args.begin(), args.end());
  qtest::Outcome wasm = qtest::run(kNode, wasm_args, wasm_box.dir(), env);
  EXPECT_EQ(native.status, 0) << native.err;
  EXPECT_EQ(wasm.status, native.status) << wasm.err;
  EXPECT_EQ(wasm.out, native.out);
  EXPECT_EQ(wasm.err, native.err);
  EXPECT_EQ(wasm_box.read("answers.txt"), native_box.read("answers.txt"));
  for (const char* page : {"page-1-welcome", "page-2-agreement", "page-3-satisfaction", "page-4-workshops",
                           "page-5-thanks"}) {
    qtest::Picture a = qtest::load_png(native_box.path(std::string(page) + ".png"));
    qtest::Picture b = qtest::load_png(wasm_box.path(std::string(page) + ".png"));
    // Checked before the comparison, since two pictures that both failed to load might otherwise
    // count as equal.
    ASSERT_TRUE(a.ok() && b.ok()) << page;
    // Decoded pixels are compared, so the two PNG files may differ in their encoding.
    EXPECT_TRUE(a.width == b.width && a.height == b.height && a.rgb == b.rgb) << page << " differs";
  }
}

}  // namespace
