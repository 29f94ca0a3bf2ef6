// The flight recorder (recorder.h says what it is for). A recording reads:
//
//   # qsurvey recording        header comments: program, start, device, files
//   adapter vga                the machine lines the device answered
//   wait 1210                  program time moves on ...
//   press left  # 2026-...Z    ... to each input, with its wall-clock time
//   release left               (none: the same millisecond as the line above)
//   check 2                    the following inputs came at the 2nd input check
//   type 123                   keys typed in one go, after the first
//   data 16 ENOSPC             the data file failed there (or, from the sealer, got so far)
//   break                      only when the run ended on a break (137: killed)
//
// Lines collect in `pending` and go to the file before each write to the data
// file (page by page), when 64 KiB have collected, at the end and at a break. The
// file is mapped shared and the lines are copied into the mapping: what is
// there is in the file, where a killed process cannot take it back, and a page
// costs no system call. Room is reserved on the disk ahead, 16 KiB at a time,
// so the file ends in zeros until the run ends, which the script reader takes
// as the end, unless the sealer (below) finishes it; at the end, at a break
// and when the data file is closed, the file is cut to its length and synced
// to the disk. The header is put in front of the first lines.
#include "platform/recorder.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#ifndef __EMSCRIPTEN__
#include <sys/single_threaded.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error_names.h"
#include "platform/tape/write.h"
#include "platform/sha256.h"

namespace recorder {

bool on = false;
bool shadowing = false;
uint64_t clock_ms = 0;
int checks = 0;

namespace {

constexpr size_t kWriteAt = 65536;  // pending bytes that go out without waiting for a sync
// Bytes reserved on the disk at a time. A reservation zeroes its pages and the
// end of the run frees those the recording did not fill, so a larger step
// wastes more than its fewer system calls save; a smaller one, the reverse.
constexpr size_t kStep = 16384;
constexpr size_t kWindow = 64 << 20;  // bytes of address space mapped at first
constexpr size_t kNowhere = SIZE_MAX;
// The most a recording holds: what the script reader takes, less room for the
// lines the sealer may add.
constexpr size_t kLargest = tape::kLargestScript - 4096;
// A person's inputs are stamped to the millisecond. A script's come as fast as
// the program takes them, hundreds a millisecond: their time says when the run
// took place, and the kernel's tick (a few ms), read once a page, tells that
// for a fraction of the cost of the fine clock at every input.
constexpr clockid_t kScriptWall = CLOCK_REALTIME_COARSE;
// The header's lines for a file the run has not opened (yet).
constexpr char kNoQuestions[] = "# questions: not opened\n";
constexpr char kNoData[] = "# data file: not opened\n";

struct Held {
  tape::Event input;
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
  long long data_offset = -1;  // its length when opened, where the run's line begins; -1: not a regular file
  char pending[kWriteAt + tape::kLongest];  // lines not yet written
  size_t pending_size = 0;
  // Where `pending` is being put into the file, while it is (kNowhere the rest
  // of the time): the sealer can tell whether lines a killed run was writing
  // out are in the file already.
  size_t pending_at = kNowhere;
  bool sealed = false;       // complete, or given up: the sealer has nothing to do
  bool creating = false;     // the file is being created: a run killed now leaves none
  std::string header;        // the header's comments on the program and the device
  std::string machine;       // the machine lines
  std::string questions = kNoQuestions;
  std::string data = kNoData;
  bool have_questions = false, have_data = false;

  tape::Writer tape;         // where the lines so far have brought the script's clock

  const device::Ops* key_wait = nullptr;  // the device while getch waits on it
  std::vector<Held> held;                 // inputs taken during that wait
  void (*observer)(const tape::Event&) = nullptr;
  timespec wall{};                        // the last reading of the wall clock ...
  uint64_t wall_at = UINT64_MAX;          // ... and the stamp of the input it was read for
  int wall_checks = 0;
  const device::OwnClock* own_clock = nullptr;  // a script's clock; null: the shadow is kept
  std::string continued;     // a run taken up again: its recording so far, the file's beginning
  bool replaying = false;    // ... whose inputs are being replayed: they are in the file already
};
// The one recording of the run. Asking for it is all that the thousands of
// calls a run pay.
Recording the_recording;
inline Recording& rec() { return the_recording; }

std::string absolute(const char* path) {
  char* full = ::realpath(path, nullptr);
  std::string out = full ? full : path;
  std::free(full);
  return out;
}

// Unmaps the file and cuts it to its length: whatever becomes of the run, the
// recording holds its lines and not a zero more. At the end of the run the
// mapping is left to the exit (`unmap` false): nothing touches it again, and
// the exit, which leaves the address space to the sealer, takes it down
// there. An unmapping in the run has the processor the sealer last ran on
// interrupted to forget the mapping's page tables, and waits for it.
void cut(bool unmap = true) {
  Recording& r = rec();
  if (r.map && unmap) ::munmap(r.map, r.window);
  [[maybe_unused]] int failed = ::ftruncate(r.fd, off_t(r.length));  // also after a failed reservation; zeros left end a replay
  r.map = nullptr;
  r.window = r.room = 0;
}

// The recording is left as it stands, cut to its length, and nothing more is
// written: not by the run, not by the sealer.
void drop() {
  Recording& r = rec();
  cut();
  r.sealed = true;
  ::close(r.fd);
  r.fd = -1;
  r.pending_size = 0;
}

void give_up(const char* what, const char* why) {
  std::fprintf(stderr, "qsurvey: recording %s: %s: %s\n", rec().name.c_str(), what, why);
  drop();
}
void give_up(const char* what, int err) { give_up(what, std::strerror(err)); }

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
  if (size == 0) return;
  if (r.length + size > kLargest) return give_up("cannot write", "larger than 64 MiB, the most a session script holds");
  if (!reserve(size)) return;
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
  if (r.length == 0) {
    std::string header = r.header + r.questions + r.data + r.machine;
    put(header.data(), header.size());
  }
  r.tape.close_type();
  if (r.fd < 0 || r.pending_size == 0) return;
  // In this order, each store seen by the sealer as a killed run left it.
  r.pending_at = r.length;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  put(r.pending, r.pending_size);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  r.pending_size = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  r.pending_at = kNowhere;
}

tape::Line line_of(Recording& r) { return tape::Line{r.pending + r.pending_size}; }

void add_line(Recording& r, const tape::Line& line) {
  r.pending_size += line.size;
  if (r.pending_size >= kWriteAt) write_out();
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

// A wait longer than a script's `wait` takes goes out as several, each line
// on its own, before the input's line is put together.
[[gnu::noinline]] void long_wait(Recording& r, uint64_t at) {
  while (r.tape.beyond_one_wait(at)) {
    tape::Line line = line_of(r);
    r.tape.add_longest_wait(line);
    add_line(r, line);
  }
}

// An input's lines, as the tape's writer puts them together (tape/write.h).
[[gnu::always_inline]] inline void record(const tape::Event& in, const timespec& wall) {
  Recording& r = rec();
  if (r.observer) r.observer(in);
  if (r.fd < 0) return;
  if (r.tape.beyond_one_wait(in.at)) long_wait(r, in.at);
  char* end = r.pending + r.pending_size;
  add_line(r, tape::Line{end, r.tape.input(end, r.pending_size > 0, in, wall)});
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
  cut(false);
#ifndef __EMSCRIPTEN__
  if (::fdatasync(r.fd) != 0 && errno != EINVAL && errno != EROFS) give_up("cannot write", errno);
#endif
  // In a browser a sync is a wait for the server, and a wait inside the exit
  // handlers would end them there: the page sends the last lines once the
  // program has ended (platform/web/index.html).
  if (r.fd >= 0) ::close(r.fd);
  r.fd = -1;
  r.sealed = true;
}

// --- The sealer -------------------------------------------------------------
//
// A run killed outright (SIGKILL, a break not taken within its grace) cannot
// finish its recording, and the recording, which keeps ahead of the data file,
// may then hold the inputs of a record that never reached the file. So a
// recording is watched from start to end by a sealer: a process that shares
// the run's memory and files, sleeps until the run's process is gone, and, if
// the recording was not finished, finishes it as the run left it. It writes
// the lines still collected, `data N` (how far the data file got: a replay
// takes no more) and `break STATUS` (137, as a killed process's, or the status
// a break ended with) at the run's last moment, so that the replay ends where
// and as the run did. The data file's lock is the sealer's too until it is
// done: no other run can append meanwhile. It uses system calls only: the
// run may have died inside the C library.

int dying_status = 0;                // set by a break ended at its grace's end, else 0

#ifdef __EMSCRIPTEN__
// A browser has no second process to outlive the run, and no recording to seal.
void start_sealer() {}
void split_files() {}
#else
bool sealer_started = false;         // the sealer shares the run's memory, and its table of files ...
bool files_split = false;            // ... until the data file is open: then the run takes a copy
alignas(64) char sealer_stack[32768];
char sealer_buffer[65536];           // the recording read back, a piece at a time

#define SEALER __attribute__((no_sanitize("address", "undefined"), noinline))

SEALER long sys(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
  return ::syscall(number, a, b, c, d);
}

SEALER void sealer_write(int fd, const char* bytes, size_t size, size_t& at) {
  while (size > 0) {
    long n = sys(SYS_pwrite64, fd, long(bytes), long(size), long(at));
    if (n <= 0) return;
    bytes += n, size -= size_t(n), at += size_t(n);
  }
}

SEALER char* sealer_number(char* out, unsigned long long value) {
  char digits[24];
  int n = 0;
  do digits[n++] = char('0' + value % 10), value /= 10;
  while (value);
  while (n) *out++ = digits[--n];
  return out;
}

SEALER char* sealer_text(char* out, const char* text) {
  while (*text) *out++ = *text++;
  return out;
}

// The script's clock at the end of the first `length` bytes: the sum of their
// waits, and the last check since the last wait.
SEALER void sealer_time(int fd, size_t length, uint64_t& at, long long& checks) {
  char line[32];
  size_t used = 0;
  at = 0, checks = 0;
  for (size_t done = 0; done < length;) {
    long n = sys(SYS_pread64, fd, long(sealer_buffer),
                 long(length - done < sizeof sealer_buffer ? length - done : sizeof sealer_buffer), long(done));
    if (n <= 0) return;
    for (long i = 0; i < n; ++i) {
      char c = sealer_buffer[i];
      if (c != '\n') {
        if (used < sizeof line - 1) line[used++] = c;
        continue;
      }
      line[used] = '\0';
      bool wait = used > 5 && line[0] == 'w' && line[1] == 'a' && line[2] == 'i' && line[3] == 't' && line[4] == ' ';
      bool check = used > 6 && line[0] == 'c' && line[1] == 'h' && line[2] == 'e' && line[3] == 'c' &&
                   line[4] == 'k' && line[5] == ' ';
      if (wait || check) {
        unsigned long long v = 0;
        for (const char* d = line + (wait ? 5 : 6); *d >= '0' && *d <= '9'; ++d) v = v * 10 + unsigned(*d - '0');
        if (wait) at += v, checks = 0;
        else checks = (long long)v;
      }
      used = 0;
    }
    done += size_t(n);
  }
}

SEALER void seal() {
  Recording& r = the_recording;
  int fd = r.fd;
  if (r.sealed) return;
  if (fd < 0) {
    if (r.creating) sys(SYS_unlink, long(r.name.c_str()));
    return;
  }
  size_t length = r.length;
  // Zeros past all that is written here, until the end is cut: whoever reads
  // the file meanwhile sees an unfinished recording, not a shorter one.
  struct stat st;
  if (sys(SYS_fstat, fd, long(&st)) == 0 && size_t(st.st_size) < length + sizeof r.pending + 65536)
    sys(SYS_ftruncate, fd, long(length + sizeof r.pending + 65536));
  if (length == 0) {  // not even the header is in yet; a name being taken down is left out
    sealer_write(fd, r.header.data(), r.header.size(), length);
    if (r.have_questions) sealer_write(fd, r.questions.data(), r.questions.size(), length);
    else sealer_write(fd, kNoQuestions, sizeof kNoQuestions - 1, length);
    if (r.have_data) sealer_write(fd, r.data.data(), r.data.size(), length);
    else sealer_write(fd, kNoData, sizeof kNoData - 1, length);
    sealer_write(fd, r.machine.data(), r.machine.size(), length);
  }
  // The lines collected, unless the run died having put them in the file.
  if (r.pending_at == kNowhere || r.pending_at == r.length) {
    length = r.pending_at == kNowhere ? length : r.pending_at;
    sealer_write(fd, r.pending, r.pending_size, length);
  }
  uint64_t text_at;
  long long text_checks;
  sealer_time(fd, length, text_at, text_checks);
  // The break comes at the run's next call of the device after its last: at
  // the next input check of the moment it reached.
  uint64_t at = r.own_clock ? r.own_clock->ms : clock_ms;
  long long at_checks = (r.own_clock ? r.own_clock->checks : checks) + 1;
  char end[512], *p = end;
  if (at > text_at) {
    while (at - text_at > uint64_t(INT_MAX)) p = sealer_text(p, "wait 2147483647\n"), text_at += INT_MAX;
    p = sealer_text(p, "wait "), p = sealer_number(p, at - text_at), *p++ = '\n';
    text_checks = 0;
  }
  if (at_checks != text_checks) p = sealer_text(p, "check "), p = sealer_number(p, (unsigned long long)at_checks), *p++ = '\n';
  // How far the data file got; nowhere, if the run died before it was opened.
  if (r.data_fd < 0) p = sealer_text(p, "data 0\n");
  else if (r.data_offset >= 0 && sys(SYS_fstat, r.data_fd, long(&st)) == 0 && st.st_size >= r.data_offset)
    p = sealer_text(p, "data "), p = sealer_number(p, (unsigned long long)(st.st_size - r.data_offset)), *p++ = '\n';
  p = sealer_text(p, "break ");
  p = sealer_number(p, (unsigned long long)(dying_status ? dying_status : 128 + SIGKILL));
  *p++ = '\n';
  sealer_write(fd, end, size_t(p - end), length);
  sys(SYS_ftruncate, fd, long(length));
  sys(SYS_fdatasync, fd);
}

// The sealer's life: every signal held off (a Ctrl-C goes to the run, not to
// it), asleep until its parent, the run, is gone.
SEALER int sealer(void* parent) {
  sigset_t all;
  for (size_t i = 0; i < sizeof all / sizeof(unsigned long); ++i) reinterpret_cast<unsigned long*>(&all)[i] = ~0UL;
  sys(SYS_rt_sigprocmask, SIG_SETMASK, long(&all), 0, 8);
  sys(SYS_prctl, PR_SET_PDEATHSIG, SIGUSR2);
  if (sys(SYS_getppid) == long(reinterpret_cast<intptr_t>(parent))) {
    unsigned long death = 1UL << (SIGUSR2 - 1);
    while (sys(SYS_rt_sigtimedwait, long(&death), 0, 0, 8) != SIGUSR2) {
    }
  }
  seal();
  sys(SYS_exit_group, 0);
  return 0;
}

// The sealer shares memory and open files with the run (no copy is made, so
// it costs little), but is a process of its own, which a SIGKILL of the run
// does not take along. Without one, the recording is still kept ahead of the
// data file, but a killed run's replay may give a record more.
void start_sealer() {
  sealer_started = ::clone(sealer, sealer_stack + sizeof sealer_stack, CLONE_VM | CLONE_FILES | SIGCHLD,
                           reinterpret_cast<void*>(intptr_t(::getpid()))) > 0;
}

// Both files the sealer needs are open: the run goes on with a table of files
// of its own, a copy, and leaves the shared one, with the same two files in it,
// to the sealer. In a shared table every read, write and sync takes and drops
// a reference to its file, and there are thousands of them in a run (a record
// is a write, a sync and a look at the file's length); in a table of one
// process's own they take none. Files the run opens from now on are its own.
// Not once the run has started a thread (a window's library may): the copy
// would be this thread's alone, and the others would go on in the shared one.
void split_files() {
  if (sealer_started && __libc_single_threaded) files_split = ::unshare(CLONE_FILES) == 0;
}
#endif

// The data file is done with, the run about to end. The sealer's copy of it
// goes with the sealer, a moment after the run: the run's lock on it goes now,
// as it would with the run's own close or exit, so that the next run can have
// the file as soon as this one is gone (a kiosk's loop starts it at once).
void let_go_of_data_file() {
#ifndef __EMSCRIPTEN__
  Recording& r = rec();
  if (!files_split || r.data_fd < 0) return;
  struct flock none {};
  none.l_type = F_UNLCK;
  none.l_whence = SEEK_SET;
  ::fcntl(r.data_fd, F_OFD_SETLK, &none);  // nothing to undo where no lock was had
#endif
}

void begin_header(const std::string& started, const char* s_index) {
  Recording& r = rec();
  const device::Ops& d = device::active();
  std::string threshold = tape::escaped(s_index);
  r.header = "# qsurvey recording: a session script; replay it with QSURVEY_SCRIPT\n";
  r.header += "# program: qsurvey " QSURVEY_VERSION "\n";
  r.header += "# started: " + started + "\n";
  r.header += "# device: " + std::string(d.name) + "\n";
  r.header += "# s_index: " + threshold + "\n";
  r.header += std::string("# adapter: ") + device::Info(d.detect()).name + "\n";
  r.machine = tape::machine_lines(d.detect(), d.drivers_present(), d.mouse_present());
}

// A run taken up again: the file begins with its recording so far, and the
// tape's writer goes on from where those lines brought the script's clock
// (the sum of their waits, and the last check since the last wait), so the
// next input's wait and check lines continue them.
void begin_continued() {
  Recording& r = rec();
  put(r.continued.data(), r.continued.size());
  uint64_t at = 0;
  int checks_there = 0;
  for (size_t from = 0; from < r.continued.size();) {
    size_t end = r.continued.find('\n', from);
    if (end == std::string::npos) end = r.continued.size();
    std::string_view line(r.continued.data() + from, end - from);
    unsigned long long v = 0;
    bool wait = line.rfind("wait ", 0) == 0, check = line.rfind("check ", 0) == 0;
    if (wait || check) {
      for (char c : line.substr(wait ? 5 : 6)) {
        if (c < '0' || c > '9') break;
        v = v * 10 + unsigned(c - '0');
      }
      if (wait) at += v, checks_there = 0;
      else checks_there = int(v);
    }
    from = end + 1;
  }
  r.tape.at = at;
  r.tape.checks = checks_there;
  r.continued = std::string();
  r.replaying = r.fd >= 0;
}

}  // namespace

void continuing(const std::string& text) { rec().continued = text; }

void resumed(const device::OwnClock& at) {
  Recording& r = rec();
  // Also where the server had no recording yet: from here on the clock is
  // the shadow's, not the script's.
  r.replaying = false;
  r.own_clock = nullptr;
  shadowing = on;
  clock_ms = at.ms, checks = at.checks;
  if (r.fd < 0) return;
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  tape::Line line = line_of(r);
  line.add("# resumed: ");
  tape::add_wall(line, t);
  line.add('\n');
  r.tape.close_type();
  add_line(r, line);
  r.wall = t;
  r.wall_at = UINT64_MAX;
}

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
  std::snprintf(pid, sizeof pid, "%07ld", long(::getpid()));  // up to 4194304, the most Linux gives
  r.name = std::string(dir) + "/" + tape::wall_time(t, false) + "-" + pid + ".session";
  begin_header(tape::wall_time(t), s_index);
  // The sealer first: from the moment the file exists, a killed run leaves it
  // finished, or removed when the run died creating it.
  r.creating = true;
  start_sealer();
  // Every keystroke is in it: readable by its owner alone, and never written
  // through a link or over a file someone has put under its name.
  int fd = ::open(r.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  r.fd = fd;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  r.creating = false;
  if (fd < 0) {
    r.sealed = true;
    std::fprintf(stderr, "qsurvey: cannot create recording %s: %s\n", r.name.c_str(), std::strerror(errno));
    return;
  }
  r.wall = t;
#ifdef __EMSCRIPTEN__
  // In a browser the file is in the module's memory, where nothing outlives
  // the run to read a mapping: its lines are written, and each sync of the
  // data file sends the new ones to the server (platform/web/index.html).
  r.unmapped = true;
#endif
  if (!r.continued.empty()) begin_continued();
  on = true;
  shadowing = !r.own_clock;
  std::atexit(finish);
}

void watch(void (*observer)(const tape::Event&)) {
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

void input(tape::Op op, int a, int b) {
  Recording& r = rec();
  if (r.replaying) return;
  device::OwnClock at = stamp(r);
  tape::Event in{at.ms, op, a, b, at.checks, {}, 0};
  if (r.fd >= 0) read_wall(r, at);
  if (r.key_wait) r.held.push_back({in, r.wall});
  else record(in, r.wall);
}

void opened_question_file(const char* path, int fd) {
  Recording& r = rec();
  if (r.fd < 0 || r.have_questions) return;
  std::string digest, why;
  uint64_t size = 0;
  if (!sha256::file(fd, digest, size, why)) {  // the program reads it as it can, or says why not
    r.questions = "# questions: " + tape::escaped(absolute(path)) + "\n# questions sha256: none: " + why + "\n";
  } else {
    r.questions = "# questions: " + tape::escaped(absolute(path)) + "\n# questions size: " + std::to_string(size) +
                  "\n# questions sha256: " + digest + "\n";
  }
  r.have_questions = true;
}

void opened_data_file(const char* path, int fd) {
  Recording& r = rec();
  if (r.fd < 0 || r.have_data) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) r.data_offset = st.st_size;
  r.data = "# data file: " + tape::escaped(absolute(path)) + "\n# data offset: " +
           (r.data_offset >= 0 ? std::to_string(r.data_offset) : std::string("unknown")) + "\n";
  r.have_data = true;
  r.data_fd = fd;
  split_files();
}

// Before any byte reaches the data file, the inputs that made it are in the
// recording's file, where a killed process cannot take them back.
void data_write() {
  if (rec().fd >= 0) write_out();
}

// The replay's data file fails at the same write: a machine line, which holds
// wherever it stands.
void data_failed(long long kept, int error) {
  Recording& r = rec();
  if (r.fd < 0) return;
  const char* name = error_names::name_of(error);
  tape::Line line = line_of(r);
  r.tape.add_data(line, kept, name ? name : "EIO");
  add_line(r, line);
  write_out();
}

// Another run holds the data file: this one shows no page and writes nothing,
// and its recording would replay as a run. It leaves none.
void data_file_refused() {
  Recording& r = rec();
  if (r.fd < 0) return;
  ::unlink(r.name.c_str());
  drop();
}

void dying(int status) { dying_status = status; }

// The page's lines go into the mapping, where a killed process cannot take
// them back; to the disk they go at the end of the run. A disk sync at every
// page as well would cost more than the rest of the recording together (a page
// costs the program some 13 microseconds of CPU, a sync about one even on a
// memory file system), and it is the data file that must survive a power cut.
void (*sync_observer)() = nullptr;

void watch_syncs(void (*observer)()) { sync_observer = observer; }

void synced() {
  Recording& r = rec();
  if (sync_observer) sync_observer();
  if (r.fd < 0) return;
  write_out();
  if (r.own_clock) clock_gettime(kScriptWall, &r.wall);
}

// Nothing comes after the data file: an end that leaves by _exit (a data file
// that failed) still leaves a finished recording.
void data_file_closed() {
  Recording& r = rec();
  if (r.fd >= 0) finish();
  let_go_of_data_file();
}

void shown(int screen) {
  static int last = 0;
  Recording& r = rec();
  if (r.fd < 0 || screen <= last) return;
  last = screen;
  timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  r.tape.close_type();
  tape::Line line = line_of(r);
  r.tape.add_shown(line, screen, now);
  add_line(r, line);
}

void broken(int status) {
  Recording& r = rec();
  if (r.fd >= 0) {
    end_key_wait();
    device::OwnClock at = stamp(r);
    if (r.tape.beyond_one_wait(at.ms)) long_wait(r, at.ms);  // a break weeks after the last input
    tape::Line line = line_of(r);
    r.tape.add_break(line, at.ms, at.checks, status);
    add_line(r, line);
    finish();
  }
  let_go_of_data_file();  // the run ends at once, writing nothing more
}

}  // namespace recorder
