// The tape's writer and reader together: what the writer puts down, as the
// recorder does while a run goes on, reads back to the same inputs at the same
// stamps, and to the same data-file limit and break. Inputs are compared as
// the emulated hardware takes them: pointer and buttons as they are, a key as
// the bytes it puts into the keyboard buffer (a key of two values is written
// as two, a typed text a byte each).
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <sstream>
#include <vector>

#include "platform/tape/tape.h"
#include "platform/tape/write.h"

namespace {

using tape::Event;
using tape::Op;

// One step of a run: an input at its stamp and wall-clock millisecond, a
// failed write of the data file, or the break that ends the run.
struct Step {
  enum What { kInput, kData, kBreak } what;
  Event event;           // the input; for a break, its stamp and (a) status
  long long wall = 0;    // the input's wall-clock ms
  long long kept = 0;    // data: bytes of the run the file took
  const char* reason = "";
};

Step In(uint64_t at, int checks, Op op, int a, int b, long long wall) {
  return {Step::kInput, Event{at, op, a, b, checks, {}, 0}, wall};
}
Step Key(uint64_t at, int code, int scan, long long wall) { return In(at, 0, Op::kKey, code, scan, wall); }
Step Data(long long kept, const char* reason) { return {Step::kData, Event{0, Op::kMove, 0, 0, 0, {}, 0}, 0, kept, reason}; }
Step Break(uint64_t at, int checks, int status) {
  return {Step::kBreak, Event{at, Op::kBreak, status, 0, checks, {}, 0}, 0, 0, ""};
}

// The steps written as the recorder writes them, into one buffer (a key
// joined to a `type` line takes the place of the line end before it).
std::string Written(const std::vector<Step>& steps) {
  tape::Writer writer;
  std::vector<char> bytes(size_t(1) << 20);
  size_t size = 0;
  for (const Step& s : steps) {
    tape::Line line{bytes.data() + size};
    if (s.what == Step::kData) {
      writer.add_data(line, s.kept, s.reason);
      size += line.size;
      continue;
    }
    while (writer.beyond_one_wait(s.event.at)) {
      tape::Line wait{bytes.data() + size};
      writer.add_longest_wait(wait);
      size += wait.size;
    }
    if (s.what == Step::kBreak) {
      tape::Line end{bytes.data() + size};
      writer.add_break(end, s.event.at, s.event.checks, s.event.a);
      size += end.size;
      continue;
    }
    timespec wall{time_t(s.wall / 1000), long(s.wall % 1000) * 1000000};
    size += writer.input(bytes.data() + size, size > 0, s.event, wall);
  }
  return std::string(bytes.data(), size);
}

// "AT/CHECKS what": one line an input, a key a line a byte; the break; the data limit.
void ListInput(std::ostream& out, const Event& e) {
  std::string stamp = std::to_string(e.at) + "/" + std::to_string(e.checks) + " ";
  switch (e.op) {
    case Op::kKey:
      out << stamp << "byte " << e.a << '\n';
      if (e.a == 0 && e.b >= 0) out << stamp << "byte " << e.b << '\n';
      return;
    case Op::kType:
      for (unsigned char c : e.file) out << stamp << "byte " << int(c) << '\n';
      return;
    case Op::kBreak: out << stamp << "break " << e.a << '\n'; return;
    default: out << stamp << tape::input_name(e.op) << ' ' << e.a << ' ' << e.b << '\n';
  }
}

std::string Expected(const std::vector<Step>& steps) {
  std::ostringstream out;
  long long limit = -1;
  std::string reason;
  for (const Step& s : steps) {
    if (s.what == Step::kData) {
      if (limit < 0 || s.kept < limit) limit = s.kept;
      if (reason.empty()) reason = s.reason;
    } else {
      ListInput(out, s.event);
    }
  }
  if (limit >= 0) out << "data " << limit << ' ' << reason << '\n';
  return out.str();
}

std::string ReadBack(const std::string& text) {
  tape::Session session;
  std::string error;
  if (!tape::parse(text, session, error)) return "error " + error;
  std::ostringstream out;
  for (const Event& e : session.events) ListInput(out, e);
  if (session.data_limit >= 0)
    out << "data " << session.data_limit << ' ' << (session.data_error == ENOSPC ? "ENOSPC" : session.data_error == EIO ? "EIO" : "?")
        << '\n';
  return out.str();
}

const long long kNoon = 1798113600000;  // 2026-12-24T12:00:00.000Z

TEST(RecordingRoundTrip, WhatIsWrittenReadsBackToTheSameInputs) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::string text;  // what is written, where the lines themselves are the point; "" not compared
  } cases[] = {
      {"pointer and buttons, waits and checks, the wall clock left out within a millisecond",
       {In(0, 0, Op::kGoto, 320, 240, kNoon), In(100, 0, Op::kMove, 3, -4, kNoon + 100),
        In(100, 2, Op::kPress, 0, 0, kNoon + 100), In(250, 0, Op::kRelease, 0, 0, kNoon + 251),
        In(250, 0, Op::kPress, 1, 0, kNoon + 251), In(251, 5, Op::kRelease, 1, 0, kNoon + 252),
        In(251, 5, Op::kMove, -32768, 32767, kNoon + 252)},
       "goto 320 240  # 2026-12-24T12:00:00.000Z\n"
       "wait 100\nmove 3 -4  # 2026-12-24T12:00:00.100Z\n"
       "check 2\npress left\n"
       "wait 150\nrelease left  # 2026-12-24T12:00:00.251Z\n"
       "press right\n"
       "wait 1\ncheck 5\nrelease right  # 2026-12-24T12:00:00.252Z\n"
       "move -32768 32767\n"},
      {"a wait beyond the longest a line takes is split, and the clock lands where it was",
       {In(5, 0, Op::kMove, 1, 1, kNoon), In(3ull * INT_MAX + 12, 1, Op::kMove, 2, 2, kNoon + 1),
        In(4ull * INT_MAX + 12, 0, Op::kMove, 3, 3, kNoon + 2)},
       "wait 5\nmove 1 1  # 2026-12-24T12:00:00.000Z\n"
       "wait 2147483647\nwait 2147483647\nwait 2147483647\nwait 7\ncheck 1\nmove 2 2  # 2026-12-24T12:00:00.001Z\n"
       "wait 2147483647\nmove 3 3  # 2026-12-24T12:00:00.002Z\n"},
      {"printable keys of one moment join a type line, blanks and # included; another moment starts anew",
       {Key(10, 'a', -1, kNoon), Key(10, 'b', -1, kNoon), Key(10, ' ', -1, kNoon), Key(10, '#', -1, kNoon),
        Key(10, ' ', -1, kNoon + 1), Key(10, 'c', -1, kNoon + 1), Key(11, 'd', -1, kNoon + 1),
        Key(11, 13, 0, kNoon + 1), Key(11, 'e', -1, kNoon + 1)},
       "wait 10\nkey a  # 2026-12-24T12:00:00.000Z\ntype b #\n"
       "key #32  # 2026-12-24T12:00:00.001Z\ntype c\n"
       "wait 1\nkey d\nkey Enter\ntype e\n"},
      {"keys by name and by number: two values where a key has no name",
       {Key(0, 13, 0, kNoon), Key(0, 0, 72, kNoon), Key(0, 0, 133, kNoon), Key(0, 0, 49, kNoon),
        Key(0, 1, -1, kNoon), Key(0, 255, -1, kNoon), Key(0, 0, -1, kNoon), Key(0, 127, -1, kNoon),
        Key(0, 'x', 45, kNoon)},
       "key Enter  # 2026-12-24T12:00:00.000Z\nkey Up\nkey F11\nkey #0\nkey 1\nkey #1\nkey #255\nkey #0\n"
       "key #127\nkey x\n"},
      {"a failed write of the data file and the break that ends the run",
       {Key(20, 'a', -1, kNoon), Data(16, "ENOSPC"), Key(20, 'b', -1, kNoon), Data(7, "EIO"), Break(20, 3, 143),
        Break(3ull * INT_MAX, 0, 130)},
       "wait 20\nkey a  # 2026-12-24T12:00:00.000Z\ndata 16 ENOSPC\ntype b\ndata 7 EIO\ncheck 3\nbreak 143\n"
       "wait 2147483647\nwait 2147483647\nwait 2147483627\nbreak\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = Written(c.steps);
    if (!c.text.empty()) {
      EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(ReadBack(text), Expected(c.steps)) << text;
  }
}

TEST(RecordingRoundTrip, ALongTextIsCutIntoTypeLinesAScriptHolds) {
  std::vector<Step> steps;
  for (int i = 0; i < 3000; ++i) steps.push_back(Key(7, 'a' + i % 26, -1, kNoon));
  std::string text = Written(steps);
  EXPECT_EQ(ReadBack(text), Expected(steps));
  std::istringstream lines(text);
  int type_lines = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 5 + tape::kLongestType + 1) << line.substr(0, 20);
    type_lines += line.rfind("type ", 0) == 0;
  }
  EXPECT_EQ(type_lines, 3);
}

// The header's paths go through escaping and back whatever their bytes, and
// the wall clock's text, in an input line's comment, reads back to its
// milliseconds.
TEST(RecordingRoundTrip, HeaderValuesAndWallTimesReadBack) {
  std::string path = "/tmp/a b\\c\n\x01\x7F\xC3\xA9.txt";
  std::string line = tape::escaped(path);
  EXPECT_EQ(line, "/tmp/a b\\x5Cc\\x0A\\x01\\x7F\xC3\xA9.txt");
  std::string text = "# qsurvey recording\n# questions: " + line + "\n# s_index: 10\nadapter vga\n";
  EXPECT_EQ(tape::unescaped(tape::header_value(text, "questions")), path);
  EXPECT_EQ(tape::header_value(text, "s_index"), "10");
  EXPECT_EQ(tape::header_value(text, "data file"), "");

  for (long long ms : {0LL, kNoon, kNoon + 999, 4102444799999LL}) {
    timespec t{time_t(ms / 1000), long(ms % 1000) * 1000000 + 999999};
    EXPECT_EQ(tape::wall_ms(tape::wall_time(t)), ms) << tape::wall_time(t);
  }

  std::vector<char> bytes(tape::kLongest);
  tape::Writer writer;
  Step press = In(40, 2, Op::kPress, 0, 0, kNoon + 7);
  timespec wall{time_t(press.wall / 1000), long(press.wall % 1000) * 1000000};
  std::string lines(bytes.data(), writer.input(bytes.data(), false, press.event, wall));
  std::string press_line = lines.substr(lines.rfind("press"));
  press_line.pop_back();  // the line end
  std::string comment = "earlier";
  ASSERT_TRUE(tape::trailing_comment(press_line, comment)) << lines;
  EXPECT_EQ(comment, "2026-12-24T12:00:00.007Z");
  EXPECT_EQ(tape::wall_ms(comment), kNoon + 7);
  EXPECT_TRUE(tape::trailing_comment("press left # ", comment));
  EXPECT_EQ(comment, "");
  comment = "earlier";
  EXPECT_FALSE(tape::trailing_comment("press left", comment));
  EXPECT_EQ(comment, "earlier");
}

}  // namespace
