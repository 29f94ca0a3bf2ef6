// Carrying out a session script. The program's clock is virtual: it starts at 0
// and moves only by delay, by 1 ms at every busy poll (kbhit, mouse function 3),
// and, when getch finds nothing typed, on to the next keystroke (or break). At
// every call the clock moves first, then every command whose time has come is
// carried out, then the call is answered; a command under `check N` waits, at
// its time, for the Nth input check (mouse function 5 or 11, a clock reading)
// since the clock last moved. `break` ends the run as a keyboard break. Once
// every command is done and the clock is 60 s past the script's end, the
// session is over and the process ends as a keyboard break would, with status 3.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/keyboard.h"
#include "platform/mouse_driver.h"
#include "platform/png.h"
#include "platform/screen.h"
#include "platform/script/script.h"

namespace script {

namespace {

constexpr uint64_t kGrace = 60000;  // ms the program may still wait after the script's end

// The replay's state: the script being carried out.
struct Replay {
  Session session;
  std::string origin;  // the script's name, for messages
  size_t next = 0;     // the first command not yet carried out
  device::OwnClock clock;  // the script's time, and the input checks since it last moved
};
Replay the_replay;
Replay& replay() { return the_replay; }

void save(const std::string& file, bool with_cursor, int line) {
  std::vector<uint8_t> frame;
  screen::compose(frame, with_cursor);
  std::string why;
  if (screen::memory.width == 0) why = "the screen is not in graphics mode";
  else if (png::write(file, frame, screen::memory.width, screen::memory.height, why)) return;
  std::fprintf(stderr, "qsurvey: %s:%d: cannot write %s: %s\n", replay().origin.c_str(), line, file.c_str(),
               why.c_str());
}

void carry_out(const Command& c) {
  switch (c.op) {
    case Op::kMove: mousedrv::motion(c.a, c.b); break;
    case Op::kGoto: mousedrv::place(c.a, c.b); break;
    case Op::kPress: mousedrv::button(mousedrv::Button(c.a), true); break;
    case Op::kRelease: mousedrv::button(mousedrv::Button(c.a), false); break;
    case Op::kKey:
      if (c.b < 0) keyboard::put(uint8_t(c.a));
      else keyboard::press({uint8_t(c.a), uint8_t(c.b)});
      break;
    case Op::kType:
      for (unsigned char key : c.file) keyboard::put(key);
      break;
    case Op::kSnap: save(c.file, false, c.line); break;
    case Op::kShot: save(c.file, true, c.line); break;
    case Op::kBreak: device::break_out(c.a);
  }
}

// The script is done and the program still waits: the process ends as on a break.
[[noreturn]] void session_over() {
  std::fprintf(stderr, "qsurvey: session script ended while the program waits for input\n");
  device::break_out(3);
}

void run_due() {
  Replay& r = replay();
  auto due = [&r](const Command& c) {
    return c.at < r.clock.ms || (c.at == r.clock.ms && c.checks <= r.clock.checks);
  };
  while (r.next < r.session.commands.size() && due(r.session.commands[r.next]))
    carry_out(r.session.commands[r.next++]);
  if (r.next == r.session.commands.size() && r.clock.ms >= r.session.end + kGrace) session_over();
}

bool drivers_present() { return !replay().session.drivers_missing; }
device::Adapter detect() { return replay().session.adapter; }
bool enter(int, int, const char**) { return true; }
void leave() {
  const Session& s = replay().session;
  for (size_t i = 0; i < s.last_files.size(); ++i) save(s.last_files[i], false, s.last_lines[i]);
}
bool mouse_present() { return !replay().session.mouse_missing; }
uint32_t now() { return uint32_t(replay().clock.ms); }
const device::OwnClock* own_clock() { return &replay().clock; }
// The clock moves: the count of input checks starts again.
void advance(uint64_t ms) {
  replay().clock.ms += ms;
  replay().clock.checks = 0;
  run_due();
}
void idle() { advance(1); }
void sleep(uint32_t ms) { advance(ms); }
void wait_key() {
  Replay& r = replay();
  size_t k = r.next;
  // A break ends the wait as a key does: it came while the program waited.
  auto ends_wait = [](const Command& c) { return c.op == Op::kKey || c.op == Op::kType || c.op == Op::kBreak; };
  while (k < r.session.commands.size() && !ends_wait(r.session.commands[k])) ++k;
  if (k == r.session.commands.size()) session_over();
  advance(r.session.commands[k].at > r.clock.ms ? r.session.commands[k].at - r.clock.ms : 0);
}
void sync() {
  ++replay().clock.checks;
  run_due();
}
void release() {}

const device::Ops kOps = {"script", own_clock, drivers_present, detect, enter, leave,    mouse_present,
                          now,      idle,            sleep,  wait_key, sync, release};

const device::Ops& begin(const std::string& text, const std::string& name) {
  Replay& r = replay();
  r.origin = name;
  std::string error;
  if (!parse(text, r.session, error)) {
    std::fprintf(stderr, "qsurvey: %s:%s\n", r.origin.c_str(), error.c_str());
    device::break_out(2);
  }
  r.next = 0;
  r.clock = {};
  return kOps;
}

}  // namespace

// A script is read whole before the run starts; one that never ends (/dev/zero)
// or is far beyond any session a respondent could give is refused, not grown into.
constexpr size_t kLargestScript = size_t(64) << 20;

[[noreturn]] void unreadable(const char* path, const char* why) {
  std::fprintf(stderr, "qsurvey: cannot read session script %s: %s\n", path, why);
  device::break_out(2);
}

const device::Ops& device_from_file(const char* path) {
  std::string text;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) unreadable(path, std::strerror(errno));
  char chunk[65536];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) unreadable(path, std::strerror(errno));
    if (text.size() + size_t(n) > kLargestScript) unreadable(path, "it is larger than the limit of 64 MiB");
    text.append(chunk, size_t(n));
  }
  ::close(fd);
  return begin(text, path);
}

const device::Ops& device_from_text(const char* text, const char* name) { return begin(text, name); }

}  // namespace script

void device::use_script_text(const char* text, const char* origin) { use(script::device_from_text(text, origin)); }
