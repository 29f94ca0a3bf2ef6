// The flight recorder (recorder.h says what it is for). A recording reads:
//
//   # qsurvey recording        header comments: program, start, device, files
//   adapter vga                the machine lines the device answered
//   wait 1210                  program time moves on ...
//   press left  # 2026-...Z    ... to each input, with its wall-clock time
//   release left               (none: the same millisecond as the line above)
//   check 2                    the following inputs came at the 2nd input check
//   break                      only when the run ended on a break
//
// Lines collect in `pending` and go to the file when the data file is synced
// (page by page), when 64 KiB have collected, at the end and at a break. The
// file is mapped shared and the lines are copied into the mapping: what is
// there is in the file, where a killed process cannot take it back, and a page
// costs no system call. Room is reserved on the disk ahead, 16 KiB at a time,
// so the file ends in zeros until the run ends, which the script reader takes
// as the end; at the end, at a break and when the data file is closed, the
// file is cut to its length and synced to the disk. The header is put in
// front of the first lines, once the program has opened its files.
#include "platform/recorder.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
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
bool shadowing = false;
uint64_t clock_ms = 0;
int checks = 0;

namespace {

constexpr size_t kWriteAt = 65536;  // pending bytes that go out without waiting for a sync
constexpr size_t kLongest = 256;    // bytes one input's lines may take, and more
// Bytes reserved on the disk at a time. A reservation zeroes its pages and the
// end of the run frees those the recording did not fill, so a larger step
// wastes more than its fewer system calls save; a smaller one, the reverse.
constexpr size_t kStep = 16384;
constexpr size_t kWindow = 64 << 20;  // bytes of address space mapped at first
// A person's inputs are stamped to the millisecond. A script's come as fast as
// the program takes them, hundreds a millisecond: their time says when the run
// took place, and the kernel's tick (a few ms), read once a page, tells that
// for a fraction of the cost of the fine clock at every input.
constexpr clockid_t kScriptWall = CLOCK_REALTIME_COARSE;

struct Held {
  Input input;
  timespec wall;
};

struct Recording {
  int fd = -1;
  std::string name;          // the recording's path, for messages
  char* map = nullptr;       // the file, mapped shared
  bool unmapped = false;     // its file system cannot map it: written with write()
  size_t length = 0;         // the bytes of the recording in the file
  size_t room = 0;           // the bytes reserved, the file's size until the end
  size_t window = 0;         // the bytes mapped, from the file's start
  int data_fd = -1;          // the data file: when it is closed, so is the recording
  char pending[kWriteAt + kLongest];  // lines not yet written
  size_t pending_size = 0;
  bool header_written = false;
  std::string header;        // the header's comments on the program and the device
  std::string machine;       // the machine lines
  std::string questions = "# questions: not opened\n";
  std::string data = "# data file: not opened\n";
  bool have_questions = false, have_data = false;

  uint64_t written_at = 0;   // the time the lines written so far have reached
  int written_checks = 0;

  const device::Ops* key_wait = nullptr;  // the device while getch waits on it
  std::vector<Held> held;                 // inputs taken during that wait
  void (*observer)(const Input&) = nullptr;
  timespec wall{};                        // the last reading of the wall clock ...
  uint64_t wall_at = UINT64_MAX;          // ... and the stamp of the input it was read for
  int wall_checks = 0;
  long long written_wall = -1;            // the wall-clock ms of the last time comment written
  const device::OwnClock* own_clock = nullptr;  // a script's clock; null: the shadow is kept
};
// The one recording of the run. Asking for it is all that the thousands of
// calls a run pay.
Recording the_recording;
inline Recording& rec() { return the_recording; }

// The calendar date and time of day in UTC, worked out here: gmtime_r reads
// the time-zone file first, which a UTC stamp has no use for.
tm utc_of(time_t seconds) {
  using namespace std::chrono;
  sys_seconds at{duration<long long>(seconds)};
  sys_days day = floor<days>(at);
  year_month_day date{day};
  hh_mm_ss time{at - day};
  tm out{};
  out.tm_year = int(date.year()) - 1900;
  out.tm_mon = int(unsigned(date.month())) - 1;
  out.tm_mday = int(unsigned(date.day()));
  out.tm_hour = int(time.hours().count());
  out.tm_min = int(time.minutes().count());
  out.tm_sec = int(time.seconds().count());
  return out;
}

// Writes `value` as `width` digits, with leading zeros; returns the end.
char* digits(char* out, long value, int width) {
  for (int i = width - 1; i >= 0; --i) out[i] = char('0' + value % 10), value /= 10;
  return out + width;
}

// "2026-12-24T12:00:01.234Z", or without the punctuation ("20261224T120001.234Z")
// for a file name.
std::string wall_time(const timespec& t, bool punctuated = true) {
  tm utc = utc_of(t.tv_sec);
  char s[32], *p = s;
  p = digits(p, utc.tm_year + 1900, 4);
  if (punctuated) *p++ = '-';
  p = digits(p, utc.tm_mon + 1, 2);
  if (punctuated) *p++ = '-';
  p = digits(p, utc.tm_mday, 2);
  *p++ = 'T';
  p = digits(p, utc.tm_hour, 2);
  if (punctuated) *p++ = ':';
  p = digits(p, utc.tm_min, 2);
  if (punctuated) *p++ = ':';
  p = digits(p, utc.tm_sec, 2);
  *p++ = '.';
  p = digits(p, t.tv_nsec / 1000000, 3);
  *p++ = 'Z';
  return std::string(s, size_t(p - s));
}

// The lines of one input, put together in place at the end of `pending`:
// inputs come up to a thousand a second, and this is what the recording costs
// each of them. The longest (a wait, a check, a key of two values, the wall
// time) takes under kLongest bytes. The pieces that put them together are
// built into `record` whole (always_inline), so that the line stays in
// registers: called, they cost half as much again.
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

// Adds the wall-clock time as wall_time writes it, the date and the second
// formatted once a second.
void add_wall(Line& out, const timespec& t) {
  static time_t second = -1;
  static char prefix[21];  // "2026-12-24T12:00:01."
  if (t.tv_sec != second) {
    second = t.tv_sec;
    std::memcpy(prefix, wall_time(t).data(), 20);
  }
  out.add(prefix, 20);
  long ms = t.tv_nsec / 1000000;
  out.add(char('0' + ms / 100));
  out.add(char('0' + ms / 10 % 10));
  out.add(char('0' + ms % 10));
  out.add('Z');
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

const char* adapter_name(device::Adapter a) {
  switch (a) {
    case device::Adapter::kVga: return "vga";
    case device::Adapter::kEga: return "ega";
    case device::Adapter::kCga: return "cga";
    case device::Adapter::kNone: break;
  }
  return "none";
}

// Unmaps the file and cuts it to its length: whatever becomes of the run, the
// recording holds its lines and not a zero more.
void cut() {
  Recording& r = rec();
  if (r.map) ::munmap(r.map, r.window);
  ::ftruncate(r.fd, off_t(r.length));  // a reservation that failed may have left some room too
  r.map = nullptr;
  r.window = r.room = 0;
}

void give_up(const char* what, int err) {
  Recording& r = rec();
  std::fprintf(stderr, "qsurvey: recording %s: %s: %s\n", r.name.c_str(), what, std::strerror(err));
  cut();
  ::close(r.fd);
  r.fd = -1;
  r.pending_size = 0;
}

// The mapping covers at least `room` bytes. It is made far larger than the
// file, once: only the reserved bytes are ever touched, and the rest costs
// address space, not memory.
bool map_room(size_t room) {
  Recording& r = rec();
  if (room <= r.window) return true;
  size_t window = std::max(r.window * 2, kWindow);
  while (window < room) window *= 2;
  void* map = r.map ? ::mremap(r.map, r.window, window, MREMAP_MAYMOVE)
                    : ::mmap(nullptr, window, PROT_READ | PROT_WRITE, MAP_SHARED, r.fd, 0);
  if (map == MAP_FAILED) return false;
  r.map = static_cast<char*>(map);
  r.window = window;
  return true;
}

// Room for `more` bytes after the recording, in blocks of the disk before a
// byte is copied there: a page of the mapping with nothing behind it would end
// the run with SIGBUS when the disk is full. Where a whole step does not fit,
// just what is needed; where even that does not, the recording is given up.
// A file system that cannot map it is written to instead.
bool reserve(size_t more) {
  Recording& r = rec();
  size_t need = r.length + more;
  if (need <= r.room || r.unmapped) return true;
  size_t room = r.room;
  while (room < need) room += kStep;
  int err = ::posix_fallocate(r.fd, off_t(r.room), off_t(room - r.room));
  if (err != 0) room = need, err = ::posix_fallocate(r.fd, off_t(r.room), off_t(room - r.room));
  if (err != 0) return give_up("cannot write", err), false;
  bool was_mapped = r.map != nullptr;
  if (!map_room(room)) {
    if (was_mapped) return give_up("cannot map", errno), false;
    r.room = room;
    r.unmapped = true;
    cut();  // the reserved room goes, and write() takes the lines
    return true;
  }
  r.room = room;
  return true;
}

void write_through(const char* bytes, size_t size) {
  Recording& r = rec();
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(r.fd, bytes + done, size - done, off_t(r.length));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return give_up("cannot write", n < 0 ? errno : ENOSPC);
    done += size_t(n);
    r.length += size_t(n);
  }
}

// Puts bytes at the end of the file.
void put(const char* bytes, size_t size) {
  Recording& r = rec();
  if (size == 0 || !reserve(size)) return;
  if (r.map) {
    std::memcpy(r.map + r.length, bytes, size);
    r.length += size;
  } else {
    write_through(bytes, size);
  }
}

// Puts what has collected into the file, after the header the first time.
void write_out() {
  Recording& r = rec();
  if (r.fd < 0) return;
  if (!r.header_written) {
    std::string header = r.header + r.questions + r.data + r.machine;
    r.header_written = true;
    put(header.data(), header.size());
  }
  if (r.fd >= 0) put(r.pending, r.pending_size);
  r.pending_size = 0;
}

Line line_of(Recording& r) { return Line{r.pending + r.pending_size}; }

void add_line(Recording& r, const Line& line) {
  r.pending_size += line.size;
  if (r.pending_size >= kWriteAt) write_out();
}

// One key value as the script gives it: the character itself where it is one.
void key_value(Line& out, int value) {
  if (value > 32 && value < 127) {
    out.add("key ");
    out.add(char(value));
  } else {
    out.add("key #");
    out.add_number(value);
  }
}

// The script command that gives the hardware this input again.
[[gnu::always_inline]] inline void command(Line& out, const Input& in) {
  switch (in.kind) {
    case Kind::kMove:
    case Kind::kGoto:
      out.add(in.kind == Kind::kMove ? "move " : "goto ", 5);
      out.add_number(in.a);
      out.add(' ');
      out.add_number(in.b);
      return;
    case Kind::kPress: out.add("press "); break;
    case Kind::kRelease: out.add("release "); break;
    case Kind::kKey: {
      const char* name = in.b < 0 ? nullptr : keyboard::key_name({uint8_t(in.a), uint8_t(in.b)});
      if (name) {
        out.add("key ");
        out.add_name(name);
      } else if (in.a == 0 && in.b >= 0) {  // a key without a name: its two values, 0 and the scan code
        out.add("key #0\n");
        key_value(out, in.b);
      } else {
        key_value(out, in.a);
      }
      return;
    }
  }
  if (in.a & 1) out.add("right");
  else out.add("left");
}

// The wait and check lines that bring the script's clock to this stamp.
[[gnu::always_inline]] inline void move_to(Recording& r, Line& out, uint64_t at, int at_check) {
  if (at > r.written_at) {
    out.add("wait ");
    out.add_number((long long)(at - r.written_at));
    out.add('\n');
    r.written_at = at, r.written_checks = 0;
  }
  if (at_check != r.written_checks) {
    out.add("check ");
    out.add_number(at_check);
    out.add('\n');
    r.written_checks = at_check;
  }
}

// The stamp of an input taken now: the script's own clock, or the shadow.
device::OwnClock stamp(const Recording& r) { return r.own_clock ? *r.own_clock : device::OwnClock{clock_ms, checks}; }

// The wall-clock time of an input. Inputs of one stamp came from the device
// in one go, with no time call of the program between them: one reading of
// the clock serves them all. Not in a key wait, where the stamp stands still
// while the respondent types. A script's clock is read at the start and at
// every page (synced): its inputs come faster than the kernel's tick moves.
void read_wall(Recording& r, const device::OwnClock& at) {
  if (r.own_clock) return;
  if (!r.key_wait && at.ms == r.wall_at && at.checks == r.wall_checks) return;
  r.wall_at = at.ms, r.wall_checks = at.checks;
  clock_gettime(CLOCK_REALTIME, &r.wall);
}

// An input's line ends with its wall-clock time, unless it came in the same
// millisecond as the input above it: a replayed script gives hundreds of
// inputs a millisecond, and the comments would be most of the recording.
[[gnu::always_inline]] inline void record(const Input& in, const timespec& wall) {
  Recording& r = rec();
  if (r.observer) r.observer(in);
  if (r.fd < 0) return;
  Line line = line_of(r);
  move_to(r, line, in.at, in.checks);
  command(line, in);
  long long ms = (long long)wall.tv_sec * 1000 + wall.tv_nsec / 1000000;
  if (ms != r.written_wall) {
    line.add("  # ");
    add_wall(line, wall);
    r.written_wall = ms;
  }
  line.add('\n');
  add_line(r, line);
}

// The key wait is over: a script's clock has jumped to the key that ended it
// (the shadow follows it, a millisecond at least), and the inputs of the wait
// are stamped with that time.
void end_key_wait() {
  Recording& r = rec();
  const device::Ops* d = r.key_wait;
  if (!d) return;
  r.key_wait = nullptr;
  if (!r.own_clock) clock_ms = std::max<uint64_t>(clock_ms + 1, d->now()), checks = 0;
  device::OwnClock at = stamp(r);
  // No input joins `held` now that the wait is over; it keeps its room for
  // the next wait (there is one on every numeric page).
  for (Held& h : r.held) {
    h.input.at = at.ms;
    h.input.checks = at.checks;
    record(h.input, h.wall);
  }
  r.held.clear();
}

// The recording is complete: cut to its length and taken to the disk.
void finish() {
  Recording& r = rec();
  end_key_wait();
  write_out();
  if (r.fd < 0) return;
  cut();
  if (::fdatasync(r.fd) != 0 && errno != EINVAL && errno != EROFS) give_up("cannot write", errno);
  if (r.fd >= 0) ::close(r.fd);
  r.fd = -1;
}

void begin_header(const std::string& started, const char* s_index) {
  Recording& r = rec();
  const device::Ops& d = device::active();
  std::string threshold = escaped(s_index);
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

void start(const char* s_index) {
  Recording& r = rec();
  const char* dir = std::getenv("QSURVEY_RECORD");
  if (!dir || !*dir || r.fd >= 0) return;
  const device::Ops& d = device::active();
  r.own_clock = d.own_clock ? d.own_clock() : nullptr;
  // The start on the inputs' clock: the coarse one lags the fine one by up to
  // a tick, and no input may seem to come before the run began.
  timespec t{};
  clock_gettime(r.own_clock ? kScriptWall : CLOCK_REALTIME, &t);
  char pid[16];
  *digits(pid, long(::getpid()), 7) = '\0';  // up to 4194304, the most Linux gives
  r.name = std::string(dir) + "/" + wall_time(t, false) + "-" + pid + ".session";
  // Every keystroke is in it: readable by its owner alone, and never written
  // through a link or over a file someone has put under its name.
  r.fd = ::open(r.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (r.fd < 0) {
    std::fprintf(stderr, "qsurvey: cannot create recording %s: %s\n", r.name.c_str(), std::strerror(errno));
    return;
  }
  begin_header(wall_time(t), s_index);
  r.wall = t;
  on = true;
  shadowing = !r.own_clock;
  std::atexit(finish);
}

void watch(void (*observer)(const Input&)) {
  Recording& r = rec();
  r.observer = observer;
  on = true;
  shadowing = !r.own_clock;  // the device comes later: stamps from the shadow
}

void wait_key(const device::Ops& device) {
  Recording& r = rec();
  if (!on) return device.wait_key();
  r.key_wait = &device;
  device.wait_key();
  end_key_wait();
}

void input(Kind kind, int a, int b) {
  Recording& r = rec();
  device::OwnClock at = stamp(r);
  Input in{kind, a, b, at.ms, at.checks};
  if (r.fd >= 0) read_wall(r, at);
  if (r.key_wait) r.held.push_back({in, r.wall});
  else record(in, r.wall);
}

void opened(const char* path, const char* mode, int fd) {
  Recording& r = rec();
  if (r.fd < 0) return;
  if (std::strcmp(mode, "r") == 0 && !r.have_questions) {
    std::string digest;
    uint64_t size = 0;
    if (!sha256::file(fd, digest, size)) digest = "unreadable";  // the program says so and ends
    r.questions = "# questions: " + escaped(absolute(path)) + "\n# questions size: " + std::to_string(size) +
                  "\n# questions sha256: " + digest + "\n";
    r.have_questions = true;
  } else if (std::strcmp(mode, "a+") == 0 && !r.have_data) {
    struct stat st {};
    bool sized = ::fstat(fd, &st) == 0;
    r.data = "# data file: " + escaped(absolute(path)) +
             "\n# data offset: " + (sized ? std::to_string(st.st_size) : std::string("unknown")) + "\n";
    r.have_data = true;
    r.data_fd = fd;
  }
}

// The page's lines go into the mapping, where a killed process cannot take
// them back; to the disk they go at the end of the run. A disk sync at every
// page as well would cost more than the rest of the recording together (a page
// costs the program some 13 microseconds of CPU, a sync about one even on a
// memory file system), and it is the data file that must survive a power cut.
void synced() {
  Recording& r = rec();
  if (r.fd < 0) return;
  write_out();
  if (r.own_clock) clock_gettime(kScriptWall, &r.wall);
}

// Nothing comes after the data file: an end that leaves by _exit (a data file
// that failed) still leaves a finished recording.
void closed(int fd) {
  Recording& r = rec();
  if (r.fd >= 0 && fd == r.data_fd) finish();
}

void broken(int status) {
  Recording& r = rec();
  if (r.fd < 0) return;
  end_key_wait();
  Line line = line_of(r);
  device::OwnClock at = stamp(r);
  move_to(r, line, at.ms, at.checks);
  line.add("break");
  if (status != 130) line.add(' '), line.add_number(status);
  line.add('\n');
  add_line(r, line);
  finish();
}

}  // namespace recorder
