// The flight recorder (recorder.h says what it is for). A recording reads:
//
//   # qsurvey recording        header comments: program, start, device, files
//   adapter vga                the machine lines the device answered
//   wait 1210                  program time moves on ...
//   press left  # 2026-...Z    ... to each input, with its wall-clock time
//   check 2                    the following inputs came at the 2nd input check
//   break                      only when the run ended on a break
//
// Lines collect in `pending` and go to the file when the data file is synced
// (page by page), when 64 KiB have collected, at the end and at a break; at
// the end and at a break the file is synced to the disk too. The header is put in
// front of the first write, once the program has opened its files.
#include "platform/recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "platform/sha256.h"

namespace recorder {

bool on = false;

namespace {

constexpr size_t kWriteAt = 65536;  // pending bytes that go out without waiting for a sync

struct Held {
  Input input;
  timespec wall;
};

struct Recording {
  int fd = -1;
  std::string name;          // the recording's path, for messages
  std::string pending;       // lines not yet written
  bool header_written = false;
  std::string header;        // the header's comments on the program and the device
  std::string machine;       // the machine lines
  std::string questions = "# questions: not opened\n";
  std::string data = "# data file: not opened\n";
  bool have_questions = false, have_data = false;

  uint64_t clock = 0;        // the shadow of the script device's clock
  int checks = 0;            // input checks since the clock last moved
  uint64_t written_at = 0;   // the time the lines written so far have reached
  int written_checks = 0;

  const device::Ops* key_wait = nullptr;  // the device while getch waits on it
  std::vector<Held> held;                 // inputs taken during that wait
  void (*observer)(const Input&) = nullptr;
};
// Built on first use: the recording begins in a static initializer of another
// file, which may run before this file's own.
Recording& rec() {
  static Recording r;
  return r;
}

std::string wall_time(const timespec& t) {
  tm utc{};
  gmtime_r(&t.tv_sec, &utc);
  char s[96];
  std::snprintf(s, sizeof s, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, t.tv_nsec / 1000000);
  return s;
}

// Appends a whole number; the recording's lines are built without printf.
void number(std::string& out, long long value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, size_t(end - digits));
}

// Appends the wall-clock time as wall_time writes it, the date and the second
// formatted once a second: inputs come up to a thousand a second.
void append_wall(std::string& out, const timespec& t) {
  static time_t second = -1;
  static std::string prefix;  // "2026-12-24T12:00:01."
  if (t.tv_sec != second) {
    second = t.tv_sec;
    prefix = wall_time(t).substr(0, 20);
  }
  out += prefix;
  long ms = t.tv_nsec / 1000000;
  out += char('0' + ms / 100);
  out += char('0' + ms / 10 % 10);
  out += char('0' + ms % 10);
  out += 'Z';
}

// Paths and arguments as they stand, with every byte that could end or blur a
// line (controls, DEL, the backslash itself) written as \xHH.
std::string escaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 32 || c == 127 || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += char(c);
    }
  }
  return out;
}

std::string absolute(const char* path) {
  char* full = ::realpath(path, nullptr);
  std::string out = full ? full : path;
  std::free(full);
  return out;
}

// The program's arguments, from the kernel: the platform sees no argv.
std::vector<std::string> arguments() {
  std::vector<std::string> args;
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return args;
  std::string text;
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, size_t(n));
  ::close(fd);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

const char* adapter_name(device::Adapter a) {
  switch (a) {
    case device::Adapter::kVga: return "vga";
    case device::Adapter::kEga: return "ega";
    case device::Adapter::kCga: return "cga";
    case device::Adapter::kNone: break;
  }
  return "none";
}

void give_up(const char* what, int err) {
  Recording& r = rec();
  std::fprintf(stderr, "qsurvey: recording %s: %s: %s\n", r.name.c_str(), what, std::strerror(err));
  ::close(r.fd);
  r.fd = -1;
  r.pending.clear();
}

// Puts what has collected into the file; `sync` takes it to the disk as well.
void write_out(bool sync) {
  Recording& r = rec();
  if (r.fd < 0) return;
  if (!r.header_written) {
    r.pending.insert(0, r.header + r.questions + r.data + r.machine);
    r.header_written = true;
  }
  size_t done = 0;
  while (done < r.pending.size()) {
    ssize_t n = ::write(r.fd, r.pending.data() + done, r.pending.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return give_up("cannot write", n < 0 ? errno : ENOSPC);
    done += size_t(n);
  }
  r.pending.clear();
  if (sync && ::fdatasync(r.fd) != 0 && errno != EINVAL && errno != EROFS) give_up("cannot write", errno);
}

// One key value as the script gives it: the character itself where it is one.
void key_value(std::string& out, int value) {
  if (value > 32 && value < 127) {
    out += "key ";
    out += char(value);
  } else {
    out += "key #";
    number(out, value);
  }
}

// The script command that gives the hardware this input again.
void command(std::string& out, const Input& in) {
  static const char* const kButton[] = {"left", "right"};
  switch (in.kind) {
    case Kind::kMove:
    case Kind::kGoto:
      out += in.kind == Kind::kMove ? "move " : "goto ";
      number(out, in.a);
      out += ' ';
      number(out, in.b);
      return;
    case Kind::kPress: out += "press "; out += kButton[in.a & 1]; return;
    case Kind::kRelease: out += "release "; out += kButton[in.a & 1]; return;
    case Kind::kKey: break;
  }
  const char* name = in.b < 0 ? nullptr : keyboard::key_name({uint8_t(in.a), uint8_t(in.b)});
  if (name) {
    out += "key ";
    out += name;
  } else if (in.a == 0 && in.b >= 0) {  // a key without a name: its two values, 0 and the scan code
    out += "key #0\n";
    key_value(out, in.b);
  } else {
    key_value(out, in.a);
  }
}

// The wait and check lines that bring the script's clock to this stamp.
void move_to(uint64_t at, int checks) {
  Recording& r = rec();
  if (at > r.written_at) {
    r.pending += "wait ";
    number(r.pending, (long long)(at - r.written_at));
    r.pending += '\n';
    r.written_at = at, r.written_checks = 0;
  }
  if (checks != r.written_checks) {
    r.pending += "check ";
    number(r.pending, checks);
    r.pending += '\n';
    r.written_checks = checks;
  }
}

void record(const Input& in, const timespec& wall) {
  Recording& r = rec();
  if (r.observer) r.observer(in);
  if (r.fd < 0) return;
  move_to(in.at, in.checks);
  command(r.pending, in);
  r.pending += "  # ";
  append_wall(r.pending, wall);
  r.pending += '\n';
  if (r.pending.size() >= kWriteAt) write_out(false);
}

// The key wait is over: the script device's clock has jumped to the key that
// ended it, and the inputs of the wait are stamped with that time.
void end_key_wait() {
  Recording& r = rec();
  const device::Ops* d = r.key_wait;
  if (!d) return;
  r.key_wait = nullptr;
  r.clock = std::max<uint64_t>(r.clock + 1, d->now());
  r.checks = 0;
  std::vector<Held> held;
  held.swap(r.held);
  for (Held& h : held) {
    h.input.at = r.clock;
    h.input.checks = 0;
    record(h.input, h.wall);
  }
}

void finish() {
  Recording& r = rec();
  end_key_wait();
  write_out(true);
  if (r.fd >= 0) ::close(r.fd);
  r.fd = -1;
}

void begin_header(const std::string& started) {
  Recording& r = rec();
  const device::Ops& d = device::active();
  std::vector<std::string> args = arguments();
  std::string threshold = args.size() == 4 ? escaped(args[3]) : "10";
  r.header = "# qsurvey recording: a session script; replay it with QSURVEY_SCRIPT\n";
  r.header += "# program: qsurvey " QSURVEY_VERSION "\n";
  r.header += "# started: " + started + "\n";
  r.header += "# device: " + std::string(d.name) + "\n";
  r.header += "# s_index: " + threshold + "\n";
  r.header += std::string("# adapter: ") + adapter_name(d.detect()) + "\n";
  r.machine = std::string("adapter ") + adapter_name(d.detect()) + "\n";
  if (!d.drivers_present()) r.machine += "drivers missing\n";
  if (!d.mouse_present()) r.machine += "mouse none\n";
}

}  // namespace

void start() {
  Recording& r = rec();
  const char* dir = std::getenv("QSURVEY_RECORD");
  if (!dir || !*dir || r.fd >= 0) return;
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  tm utc{};
  gmtime_r(&t.tv_sec, &utc);
  char stamp[128];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02dT%02d%02d%02d.%03ldZ-%07ld.session", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, t.tv_nsec / 1000000,
                long(::getpid()));
  r.name = std::string(dir) + "/" + stamp;
  // Every keystroke is in it: readable by its owner alone, and never written
  // through a link or over a file someone has put under its name.
  r.fd = ::open(r.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (r.fd < 0) {
    std::fprintf(stderr, "qsurvey: cannot create recording %s: %s\n", r.name.c_str(), std::strerror(errno));
    return;
  }
  begin_header(wall_time(t));
  on = true;
  std::atexit(finish);
}

void watch(void (*observer)(const Input&)) {
  Recording& r = rec();
  r.observer = observer;
  on = true;
}

void advanced(uint32_t ms) {
  Recording& r = rec();
  r.clock += ms;
  r.checks = 0;
}

void checked() { ++rec().checks; }

void wait_key(const device::Ops& device) {
  Recording& r = rec();
  if (!on) return device.wait_key();
  r.key_wait = &device;
  device.wait_key();
  end_key_wait();
}

void input(Kind kind, int a, int b) {
  Recording& r = rec();
  Input in{kind, a, b, r.clock, r.checks};
  timespec wall{};
  if (r.fd >= 0) clock_gettime(CLOCK_REALTIME, &wall);
  if (r.key_wait) r.held.push_back({in, wall});
  else record(in, wall);
}

void opened(const char* path, const char* mode, int fd) {
  Recording& r = rec();
  if (r.fd < 0) return;
  struct stat st {};
  bool sized = ::fstat(fd, &st) == 0;
  if (std::strcmp(mode, "r") == 0 && !r.have_questions) {
    sha256::State digest;
    sha256::begin(digest);
    char chunk[65536];
    off_t at = 0;
    ssize_t n;
    while ((n = ::pread(fd, chunk, sizeof chunk, at)) > 0) sha256::update(digest, chunk, size_t(n)), at += n;
    r.questions = "# questions: " + escaped(absolute(path)) + "\n# questions size: " + std::to_string(at) +
                  "\n# questions sha256: " + sha256::hex(digest) + "\n";
    r.have_questions = true;
  } else if (std::strcmp(mode, "a+") == 0 && !r.have_data) {
    r.data = "# data file: " + escaped(absolute(path)) +
             "\n# data offset: " + (sized ? std::to_string(st.st_size) : std::string("unknown")) + "\n";
    r.have_data = true;
  }
}

// The page's lines go to the file, where a killed process cannot take them
// back; to the disk they go at the end of the run. A disk sync at every page
// as well would cost more than the rest of the recording together (a page
// costs the program some 13 microseconds of CPU, a sync about one even on a
// memory file system), and it is the data file that must survive a power cut.
void synced() {
  Recording& r = rec();
  if (r.fd >= 0) write_out(false);
}

void broken(int status) {
  Recording& r = rec();
  if (r.fd < 0) return;
  end_key_wait();
  move_to(r.clock, r.checks);
  r.pending += status == 130 ? "break\n" : "break " + std::to_string(status) + "\n";
  finish();
}

}  // namespace recorder
