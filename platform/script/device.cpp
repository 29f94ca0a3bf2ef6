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
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/keyboard.h"
#include "platform/mouse_driver.h"
#include "platform/png.h"
#include "platform/textfile.h"
#include "platform/screen.h"
#include "platform/script/script.h"

namespace script {

using tape::Event;
using tape::Op;
using tape::Session;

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

bool pictures = true;  // snap, shot and last are carried out

void save(const std::string& file, bool with_cursor, int line) {
  if (!pictures) return;
  std::vector<uint8_t> frame;
  screen::compose(frame, with_cursor);
  std::string why;
  if (screen::memory.width == 0) why = "the screen is not in graphics mode";
  else if (png::write(file, frame, screen::memory.width, screen::memory.height, why)) return;
  std::fprintf(stderr, "qsurvey: %s:%d: cannot write %s: %s\n", replay().origin.c_str(), line, file.c_str(),
               why.c_str());
}

void carry_out(const Event& c) {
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
  auto due = [&r](const Event& c) {
    return c.at < r.clock.ms || (c.at == r.clock.ms && c.checks <= r.clock.checks);
  };
  while (r.next < r.session.events.size() && due(r.session.events[r.next]))
    carry_out(r.session.events[r.next++]);
  if (r.next == r.session.events.size() && r.clock.ms >= r.session.end + kGrace) session_over();
}

// A break due at the program's next call of the device, which it never made:
// a recording of a run killed on its way out ends so, and its replay ends
// there too, as it leaves graphics mode or exits, not with the program's own
// status.
void break_due_at_the_end() {
  Replay& r = replay();
  for (size_t k = r.next; k < r.session.events.size() && r.session.events[k].at <= r.clock.ms; ++k)
    if (r.session.events[k].op == Op::kBreak) device::break_out(r.session.events[k].a);
}

bool drivers_present() { return !replay().session.drivers_missing; }
device::Adapter detect() { return replay().session.adapter; }
bool enter(int, int, const char**) { return true; }
void leave() {
  const Session& s = replay().session;
  for (size_t i = 0; i < s.last_files.size(); ++i) save(s.last_files[i], false, s.last_lines[i]);
  break_due_at_the_end();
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
  auto ends_wait = [](const Event& c) { return c.op == Op::kKey || c.op == Op::kType || c.op == Op::kBreak; };
  while (k < r.session.events.size() && !ends_wait(r.session.events[k])) ++k;
  if (k == r.session.events.size()) session_over();
  const Event& c = r.session.events[k];
  if (c.at > r.clock.ms) return advance(c.at - r.clock.ms);
  // Due at this very moment, at a later input check: the wait lasts until then.
  if (c.checks > r.clock.checks) r.clock.checks = c.checks;
  run_due();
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
  if (!tape::parse(text, r.session, error)) {
    std::fprintf(stderr, "qsurvey: %s:%s\n", r.origin.c_str(), error.c_str());
    device::break_out(2);
  }
  r.next = 0;
  r.clock = {};
  static bool at_exit = false;
  if (!at_exit) at_exit = std::atexit(break_due_at_the_end) == 0;
  dos::limit_data_file(r.session.data_limit, r.session.data_error ? r.session.data_error : EIO);
  return kOps;
}

}  // namespace

[[noreturn]] void unreadable(const char* path, const char* why) {
  std::fprintf(stderr, "qsurvey: cannot read session script %s: %s\n", path, why);
  device::break_out(2);
}

const device::Ops& device_from_file(const char* path) {
  std::string text;
  if (int error = tape::read_file(path, text); error != 0)
    unreadable(path, error == EFBIG ? "it is larger than the limit of 64 MiB" : std::strerror(error));
  return begin(text, path);
}

const device::Ops& device_from_text(const char* text, const char* name) { return begin(text, name); }

void without_pictures() { pictures = false; }

bool used_up() { return replay().next == replay().session.events.size(); }

bool key_ahead() {
  const Replay& r = replay();
  for (size_t k = r.next; k < r.session.events.size(); ++k)
    if (Op op = r.session.events[k].op; op == Op::kKey || op == Op::kType || op == Op::kBreak) return true;
  return false;
}

}  // namespace script

void device::use_script_text(const char* text, const char* origin) { use(script::device_from_text(text, origin)); }
