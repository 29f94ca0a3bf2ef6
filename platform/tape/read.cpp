// Reading a session script. One command a line; blank lines and lines beginning
// with # are skipped; words are separated by blanks or tabs. The machine lines
// (adapter, drivers, mouse) hold from the start wherever they stand; the rest
// is stamped with the script's clock, which only `wait` moves, and with the
// input check of `check N`, which `wait` sets back to 0. A command line may end
// in a comment: a word beginning with # after its arguments. Zero bytes from
// the start of a line to the very end are the end of the script: a recording
// whose run was killed ends in the room it had reserved. After the parser:
// the judge of a script taken a part at a time, the stricter one of a
// recording as the web page writes it (qsurvey-serve's), the input's command words, and
// the reading of a recording's header.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/error_names.h"
#include "platform/keyboard.h"
#include "platform/tape/tape.h"

namespace tape {

namespace {

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool number(std::string_view word, long long lo, long long hi, long long& value) {
  if (word.empty() || word.size() > 20) return false;
  std::string s(word);
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(s.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && value >= lo && value <= hi &&
         (std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-' || s[0] == '+');
}

// How many words after its name a command takes at most; what follows them
// may be a comment.
size_t arguments(std::string_view op) {
  if (op == "move" || op == "goto" || op == "data") return 2;
  if (op == "adapter" || op == "drivers" || op == "mouse" || op == "wait" || op == "check" || op == "press" ||
      op == "release" || op == "key" || op == "snap" || op == "shot" || op == "last")
    return 1;
  return 0;
}

struct Reader {
  Session& s;
  std::string& error;
  int line = 0;
  uint64_t now = 0;
  int checks = 0;

  bool fail(const std::string& what) {
    error = std::to_string(line) + ": " + what;
    return false;
  }
  void add(Op op, int a = 0, int b = 0, std::string file = {}) {
    s.events.push_back(Event{now, op, a, b, checks, std::move(file), line});
  }
  bool button(std::string_view w, int& which) {
    if (w == "left") return which = 0, true;
    if (w == "right") return which = 1, true;
    return false;
  }
  bool key(std::string_view k) {
    keyboard::Key key{};
    // One printable character: not a control character, not DEL.
    if (k.size() == 1 && static_cast<unsigned char>(k[0]) > 32 && k[0] != 127) {
      key.code = static_cast<uint8_t>(k[0]);
    } else if (k.size() > 1 && k[0] == '#') {
      long long v;
      if (!number(k.substr(1), 0, 255, v)) return fail("key value must be #0 to #255: '" + std::string(k) + "'");
      add(Op::kKey, int(v), -1);  // one key value, nothing after it
      return true;
    } else if (!keyboard::key_by_name(k, key)) {
      return fail("unknown key '" + std::string(k) + "'");
    }
    add(Op::kKey, key.code, key.scan);
    return true;
  }

  bool command(std::string_view text) {
    auto w = words(text);
    if (w.empty() || w[0][0] == '#') return true;
    std::string_view op = w[0];
    if (op != "type")
      for (size_t i = 1; i < w.size(); ++i)
        if (w[i][0] == '#' && i > arguments(op)) {
          w.resize(i);  // a comment after the arguments
          break;
        }
    auto want = [&](size_t n) {
      if (w.size() == n + 1) return true;
      std::string what(op);
      what.append(n == 1 ? " takes 1 argument" : " takes 2 arguments");
      return fail(what);
    };
    long long x, y;
    if (op == "adapter") {
      if (!want(1)) return false;
      if (!device::ParseAdapter(std::string(w[1]).c_str(), s.adapter)) return fail("adapter must be vga, ega, cga or none: '" + std::string(w[1]) + "'");
    } else if (op == "drivers") {
      if (!want(1)) return false;
      if (w[1] != "missing") return fail("drivers takes only 'missing'");
      s.drivers_missing = true;
    } else if (op == "mouse") {
      if (!want(1)) return false;
      if (w[1] != "none") return fail("mouse takes only 'none'");
      s.mouse_missing = true;
    } else if (op == "data") {
      // How far the data file of the run that this replays got: a write beyond
      // fails, with the run's reason where it had one. The least of several holds.
      if (w.size() < 2) return fail("data takes a byte count and a reason");
      if (!number(w[1], 0, LLONG_MAX, x)) return fail("data needs a byte count: '" + std::string(w[1]) + "'");
      int error = 0;
      if (w.size() == 3 && !error_names::error_of(w[2], error)) return fail("data: unknown reason '" + std::string(w[2]) + "'");
      if (s.data_limit < 0 || x < s.data_limit) s.data_limit = x;
      if (error && !s.data_error) s.data_error = error;
    } else if (op == "wait") {
      if (!want(1)) return false;
      if (!number(w[1], 0, INT_MAX, x)) return fail("wait needs milliseconds from 0 to 2147483647: '" + std::string(w[1]) + "'");
      now += uint64_t(x);
      checks = 0;
    } else if (op == "check") {
      if (!want(1)) return false;
      if (!number(w[1], 0, INT_MAX, x))
        return fail("check needs a count from 0 to 2147483647: '" + std::string(w[1]) + "'");
      checks = int(x);
    } else if (op == "break") {
      if (w.size() > 2) return fail("break takes at most 1 argument");
      x = 130;  // Ctrl-C
      if (w.size() == 2 && !number(w[1], 1, 255, x))
        return fail("break needs a status from 1 to 255: '" + std::string(w[1]) + "'");
      add(Op::kBreak, int(x));
    } else if (op == "move" || op == "goto") {
      if (!want(2)) return false;
      if (!number(w[1], -32768, 32767, x) || !number(w[2], -32768, 32767, y))
        return fail(std::string(op) + " needs two whole numbers from -32768 to 32767");
      add(op == "move" ? Op::kMove : Op::kGoto, int(x), int(y));
    } else if (op == "press" || op == "release") {
      int which;
      if (!want(1)) return false;
      if (!button(w[1], which)) return fail(std::string(op) + " takes left or right: '" + std::string(w[1]) + "'");
      add(op == "press" ? Op::kPress : Op::kRelease, which);
    } else if (op == "key") {
      if (!want(1)) return false;
      return key(w[1]);
    } else if (op == "type") {
      size_t start = text.find_first_not_of(" \t");
      size_t after = start + 4;
      if (after + 1 >= text.size()) return fail("type needs text");
      add(Op::kType, 0, 0, std::string(text.substr(after + 1)));  // a byte a key, not a command each
    } else if (op == "snap" || op == "shot" || op == "last") {
      if (!want(1)) return false;
      if (op == "last") s.last_files.emplace_back(w[1]), s.last_lines.push_back(line);
      else add(op == "snap" ? Op::kSnap : Op::kShot, 0, 0, std::string(w[1]));
    } else {
      return fail("unknown command '" + std::string(op) + "'");
    }
    return true;
  }
};

// The script's length without a tail of zeros that begins a line.
size_t without_zero_tail(const std::string& text) {
  size_t end = text.find_last_not_of('\0') + 1;  // 0 when all are zeros
  return end == 0 || text[end - 1] == '\n' ? end : text.size();
}

// Each line of `text` through the reader, a carriage return before its end
// dropped; false at the first that it does not take. Text that ends in a line
// end has an empty line after it, which is nothing.
bool read_lines(Reader& r, std::string_view text) {
  for (size_t start = 0;;) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++r.line;
    if (line.find('\0') != std::string_view::npos) return r.fail("NUL byte in the line");
    if (!r.command(line)) return false;
    if (end == text.size()) return true;
    start = end + 1;
  }
}

}  // namespace

int read_file(const char* path, std::string& text) {
  text.clear();
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  int error = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : 0;
  char chunk[65536];
  while (error == 0) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    else if (n == 0) break;
    else if (text.size() + size_t(n) > kLargestScript) error = EFBIG;
    else text.append(chunk, size_t(n));
  }
  ::close(fd);
  return error;
}

bool parse(const std::string& whole, Session& session, std::string& error) {
  session = Session{};
  Reader r{session, error};
  if (!read_lines(r, std::string_view(whole.data(), without_zero_tail(whole)))) return false;
  session.end = r.now;
  return true;
}

bool whole_lines(std::string_view part, std::string& error) {
  Session scratch;
  Reader r{scratch, error};
  if (size_t zero = part.find('\0'); zero != std::string_view::npos) {
    r.line = 1 + int(std::count(part.begin(), part.begin() + std::ptrdiff_t(zero), '\n'));
    return r.fail("NUL byte in the line");
  }
  if (!part.empty() && part.back() != '\n') {
    r.line = 1 + int(std::count(part.begin(), part.end(), '\n'));
    return r.fail("the line has no line end");
  }
  return read_lines(r, part);
}

namespace {

// Printable ASCII, and in a comment also UTF-8 of characters from U+00A0 on
// (no C1 control, no overlong form, no surrogate): what a terminal shows as
// text. Gives the column of the first other byte, or 0.
size_t unprintable(std::string_view line, bool comment) {
  for (size_t i = 0; i < line.size();) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c >= 32 && c < 127) {
      ++i;
      continue;
    }
    if (!comment || c < 0xC2 || c > 0xF4) return i + 1;
    size_t n = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (i + n > line.size()) return i + 1;
    uint32_t code = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(line[i + k]);
      if ((d & 0xC0) != 0x80) return i + 1;
      code = code << 6 | (d & 0x3F);
    }
    static const uint32_t least[] = {0, 0, 0xA0, 0x800, 0x10000};
    if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return i + 1;
    i += n;
  }
  return 0;
}

}  // namespace

bool PageRecording::take(std::string_view part, long long data_length, std::string& error) {
  Session scratch;
  Reader r{scratch, error};
  r.line = lines;
  bool has_machine = machine, has_data = data;
  if (!part.empty() && part.back() != '\n') {
    r.line += 1 + int(std::count(part.begin(), part.end(), '\n'));
    return r.fail("the line has no line end");
  }
  for (size_t start = 0; start < part.size();) {
    size_t end = part.find('\n', start);
    std::string_view line = part.substr(start, end - start);
    start = end + 1;
    ++r.line;
    if (line.empty()) return r.fail("an empty line");
    bool comment = line[0] == '#';
    if (size_t column = unprintable(line, comment))
      return r.fail("byte " + std::to_string(column) + " is not printable text");
    if (comment) continue;
    auto w = words(line);
    std::string_view op = w.empty() ? std::string_view() : w[0];
    if (op == "adapter") {
      if (has_machine) return r.fail("a second adapter line");
      if (w.size() < 2 || w[1] != "vga") return r.fail("the page's adapter is vga");
      has_machine = true;
    } else if (!has_machine) {
      return r.fail(std::string(op).insert(0, 1, '\'') + "' before the adapter line");
    } else if (op == "data") {
      long long kept = -1;
      int reason = 0;
      if (has_data) return r.fail("a second data line");
      if (w.size() < 3 || !number(w[1], 0, LLONG_MAX, kept) || !error_names::error_of(w[2], reason))
        return r.fail("data takes the bytes kept and the reason");
      if (kept != data_length)
        return r.fail("data " + std::to_string(kept) + ", and the data file holds " + std::to_string(data_length));
      has_data = true;
    } else if (op != "wait" && op != "check" && op != "move" && op != "goto" && op != "press" && op != "release" &&
               op != "key" && op != "type" && op != "break") {
      return r.fail(std::string(op).insert(0, 1, '\'') + "' is no line the page's recorder writes");
    }
    if (!r.command(line)) return false;
  }
  lines = r.line, machine = has_machine, data = has_data;
  return true;
}

// The five inputs in the order of Op, as their commands are written.
const char* const kInputNames[] = {"move", "goto", "press", "release", "key"};

const char* input_name(Op op) {
  size_t i = size_t(op);
  return i < sizeof kInputNames / sizeof *kInputNames ? kInputNames[i] : nullptr;
}

bool input_named(std::string_view word, Op& op) {
  for (size_t i = 0; i < sizeof kInputNames / sizeof *kInputNames; ++i)
    if (word == kInputNames[i]) return op = Op(i), true;
  return false;
}

bool trailing_comment(const std::string& line, std::string& comment) {
  size_t hash = line.rfind(" # ");
  if (hash == std::string::npos) return false;
  size_t start = line.find_first_not_of(' ', hash + 2);
  comment = start == std::string::npos ? "" : line.substr(start);
  return true;
}

std::string header_value(const std::string& text, const std::string& key) {
  std::string mark = "\n# " + key + ": ";
  size_t at = text.find(mark);
  if (at == std::string::npos) return "";
  at += mark.size();
  return text.substr(at, text.find('\n', at) - at);
}

std::string unescaped(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && std::isxdigit((unsigned char)s[i + 2]) &&
        std::isxdigit((unsigned char)s[i + 3])) {
      out += char(std::stoi(s.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

long long wall_ms(const std::string& s) {
  tm t{};
  int ms = 0;
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                  &t.tm_sec, &ms) != 7)
    return -1;
  t.tm_year -= 1900, t.tm_mon -= 1;
  return (long long)timegm(&t) * 1000 + ms;
}

}  // namespace tape
