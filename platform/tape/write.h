// Writing the tape: the lines of one input, put together in place at the end
// of the caller's buffer. Inputs come up to a thousand a second while a run is
// recorded, and this is what the recording costs each of them. The longest (a
// wait, a check, a key of two values, the wall time) takes under kLongest
// bytes. The pieces are built into their caller whole (always_inline), so
// that the line stays in registers: called, they cost half as much again.
//
// A Writer remembers where its lines have brought the script's clock: an input
// goes down as the wait and check lines that bring the clock to its stamp,
// then its command, then its wall-clock time as a comment, left out where it
// is the line above's (to the millisecond): a replayed script's inputs come
// hundreds a millisecond. Printable keys that come in one go (one stamp, one
// millisecond: a pasted or replayed text) join one `type` line after the
// first, a byte each rather than a line each, so that a long text stays within
// what a script may hold. Start with Writer::input.
#pragma once
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "platform/keyboard.h"
#include "platform/tape/tape.h"

namespace tape {

constexpr size_t kLongest = 256;       // bytes one input's lines may take, and more
constexpr size_t kLongestType = 1024;  // keys one `type` line takes

struct Line {
  char* text;
  size_t size = 0;
  void add(char c) { text[size++] = c; }
  void add(const char* s, size_t n) { std::memcpy(text + size, s, n), size += n; }
  template <size_t N>
  void add(const char (&s)[N]) { add(s, N - 1); }
  void add_name(const char* s) { add(s, strnlen(s, 16)); }  // key names are short
  void add_number(long long value) { size = size_t(std::to_chars(text + size, text + size + 24, value).ptr - text); }
};

// Adds the wall-clock time as wall_time writes it.
void add_wall(Line& out, const timespec& t);

// One key value as the script gives it: the character itself where it is one.
inline void add_key_value(Line& out, int value) {
  if (value > 32 && value < 127) {
    out.add("key ");
    out.add(char(value));
  } else {
    out.add("key #");
    out.add_number(value);
  }
}

// The script command that gives the hardware this input again.
[[gnu::always_inline]] inline void add_command(Line& out, const Event& in) {
  switch (in.op) {
    case Op::kMove:
    case Op::kGoto:
      out.add(in.op == Op::kMove ? "move " : "goto ", 5);
      out.add_number(in.a);
      out.add(' ');
      out.add_number(in.b);
      return;
    case Op::kPress: out.add("press "); break;
    case Op::kRelease: out.add("release "); break;
    case Op::kKey: {
      const char* name = in.b < 0 ? nullptr : keyboard::key_name({uint8_t(in.a), uint8_t(in.b)});
      if (name) {
        out.add("key ");
        out.add_name(name);
      } else if (in.a == 0 && in.b >= 0) {  // a key without a name: its two values, 0 and the scan code
        out.add("key #0\n");
        add_key_value(out, in.b);
      } else {
        add_key_value(out, in.a);
      }
      return;
    }
    case Op::kType: case Op::kSnap: case Op::kShot: case Op::kBreak:
      return;  // not inputs: the hardware takes none of them as one
  }
  if (in.a & 1) out.add("right");
  else out.add("left");
}

struct Writer {
  uint64_t at = 0;        // the script's clock at the end of the lines written
  int checks = 0;         // ... and the input check there
  long long wall = -1;    // the wall-clock ms of the last time comment written
  bool type_open = false;             // the lines end in a `type` line that the next key of its stamp may join ...
  const char* type_start = nullptr;   // ... whose keys begin here

  // The lines so far are gone from the buffer (written out): nothing joins them.
  void close_type() { type_open = false; }

  // A wait longer than a script's `wait` takes goes out as several, each
  // line on its own (add each while this holds), before the input's line.
  bool beyond_one_wait(uint64_t to) const { return to > at && to - at > uint64_t(INT_MAX); }
  void add_longest_wait(Line& out) {
    out.add("wait ");
    out.add_number(INT_MAX);
    out.add('\n');
    at += uint64_t(INT_MAX), checks = 0;
    type_open = false;
  }

  // The wait and check lines that bring the script's clock to this stamp.
  [[gnu::always_inline]] void move_to(Line& out, uint64_t to, int to_checks) {
    if (to > at) {
      out.add("wait ");
      out.add_number((long long)(to - at));
      out.add('\n');
      at = to, checks = 0;
    }
    if (to_checks != checks) {
      out.add("check ");
      out.add_number(to_checks);
      out.add('\n');
      checks = to_checks;
    }
  }

  // The lines of one input, at `end`, right after the lines written before
  // (`after_lines`: there are some in the buffer, which `end` follows), once no
  // more than one wait is beyond it; gives how many bytes it added. A key joined
  // to the `type` line above takes the place of its line end.
  [[gnu::always_inline]] size_t input(char* end, bool after_lines, const Event& in, const timespec& wall_clock) {
    long long ms = (long long)wall_clock.tv_sec * 1000 + wall_clock.tv_nsec / 1000000;
    bool printable = in.op == Op::kKey && in.a >= 32 && in.a < 127 && in.b < 0;  // typed as a text
    bool same_moment = in.at == at && in.checks == checks && ms == wall;
    if (printable && same_moment && after_lines) {
      if (type_open && end[-1] == '\n') {  // one more key on the open line
        end[-1] = char(in.a);
        *end = '\n';
        if (size_t(end - type_start) >= kLongestType) type_open = false;
        return 1;
      }
      if (!type_open) {
        Line line{end};
        line.add("type ");
        line.add(char(in.a));
        line.add('\n');
        type_open = true;
        type_start = end + 5;
        return line.size;
      }
    }
    type_open = false;
    Line line{end};
    move_to(line, in.at, in.checks);
    add_command(line, in);
    if (ms != wall) {
      line.add("  # ");
      add_wall(line, wall_clock);
      wall = ms;
    }
    line.add('\n');
    return line.size;
  }

  // The data file failed after `kept` bytes of the run, for this reason (its
  // errno's name): the replay's fails at the same write. A machine line, which
  // holds wherever it stands.
  void add_data(Line& out, long long kept, const char* reason) {
    out.add("data ");
    out.add_number(kept);
    out.add(' ');
    out.add_name(reason);
    out.add('\n');
    type_open = false;
  }

  // The screen that the clear numbered `screen` began first reached the
  // respondent's eyes at this wall-clock time: a comment, which a replay
  // passes over and qsurvey-times reads (a browser shows a page only once the
  // sync before it has returned).
  void add_shown(Line& out, int screen, const timespec& wall_clock) {
    out.add("# shown ");
    out.add_number(screen);
    out.add(' ');
    add_wall(out, wall_clock);
    out.add('\n');
    type_open = false;
  }

  // The run ended on a break with this status, at this stamp.
  void add_break(Line& out, uint64_t to, int to_checks, int status) {
    move_to(out, to, to_checks);
    out.add("break");
    if (status != 130) out.add(' '), out.add_number(status);
    out.add('\n');
    type_open = false;
  }
};

// The machine lines of a device's answers: its adapter, and drivers or mouse missing.
std::string machine_lines(device::Adapter adapter, bool drivers_present, bool mouse_present);

}  // namespace tape
