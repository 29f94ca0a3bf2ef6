// Taking a run up again in a browser page: a respondent who reloads the page,
// comes back to a closed tab or to a phone's browser that was killed in the
// background goes on exactly where the server's copy of the run stands. The
// program is deterministic and its recording on the server holds every input
// up to the last acknowledged sync, so the device first is the session-script
// device on that recording (virtual clock, no canvas, no waiting): the program
// starts, reads its files and answers its pages again as it did, writing the
// same bytes to the data file (the page sends only what lies beyond what the
// server has). When the script is used up, the device is the web device, live,
// on the clock the replay reached: the page's cover says "click to go on", and
// that press is no answer; the recorder goes on after the recording's last
// line, marking the resume (platform/recorder.h). The page starts the module
// with QSURVEY_RESUME=FILE (platform/boot.cpp's table); nothing above
// platform/ knows. Start with resuming_device, then go_live.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host_pointer.h"
#include "platform/mouse_driver.h"
#include "platform/recorder.h"
#include "platform/script/script.h"
#include "platform/web/web.h"

namespace web {

namespace {

const device::Ops* script_ops = nullptr;  // the replay of the recording so far
const device::Ops* live_ops = nullptr;    // the web device, once the replay is over
bool live = false;
int screen_width = 0, screen_height = 0;  // graphics mode as the replay entered it; 0: not yet
// The program's reads of the buttons when the replay's last command was
// carried out (inside a call, before the read that call answers counts).
uint64_t reads_at_end = 0;
bool end_seen = false;

// The replay is over: the canvas takes the screen, the respondent presses to
// go on (the web device's open waits for that press and drops what came
// before it), and the clock and the recording go on from where the replay
// left them.
void go_live() {
  if (live) return;
  live = true;
  device::OwnClock at = *script_ops->own_clock();
  const char* why = nullptr;
  if (screen_width > 0) live_ops->open(screen_width, screen_height, &why);
  continue_clock(uint32_t(at.ms));
  recorder::resumed(at);
  // A button the recording left down (the press that answered the page, its
  // release not yet sent) is up now: it is let go of as a live release, held
  // back as every change is until the program has read the buttons since the
  // press (platform/host_pointer.h), so that the program sees the press as it
  // did in the run.
  for (mousedrv::Button b : {mousedrv::kLeft, mousedrv::kRight}) {
    if (!mousedrv::button_down(b)) continue;
    host_pointer::given_before(b, true, reads_at_end);
    host_pointer::button(b, false);
  }
}

// The replay's last command is carried out inside one of the program's calls,
// which answers as the run did (a press that answers a page is seen as down);
// the call after it is still the replay's, so that its clock moves as the
// script's would, and then the device goes live. Replayed natively, the
// inputs that follow are carried out at that same call.
bool last_of_replay() { return script::used_up(); }

void after_replay_call() {
  if (end_seen || !script::used_up()) return;
  end_seen = true;
  reads_at_end = mousedrv::button_reads();
}
const device::OwnClock* own_clock() { return live ? nullptr : script_ops->own_clock(); }
bool drivers_present() { return live ? live_ops->drivers_present() : script_ops->drivers_present(); }
device::Adapter detect() { return live ? live_ops->detect() : script_ops->detect(); }
bool open(int width, int height, const char** why) {
  if (live) return live_ops->open(width, height, why);
  screen_width = width, screen_height = height;
  return script_ops->open(width, height, why);
}
// A recording that ends the program (its end was never told to the server)
// ends it again; the last screen goes to the canvas.
void close() {
  go_live();
  live_ops->close();
}
bool mouse_present() { return live ? live_ops->mouse_present() : script_ops->mouse_present(); }
uint32_t now() { return live ? live_ops->now() : script_ops->now(); }
void idle() {
  if (live) return live_ops->idle();
  bool last = last_of_replay();
  script_ops->idle();
  after_replay_call();
  if (last) go_live();
}
void sleep(uint32_t ms) {
  if (live) return live_ops->sleep(ms);
  bool last = last_of_replay();
  script_ops->sleep(ms);
  after_replay_call();
  if (last) go_live();
}
// A key wait that the recording does not end is one the respondent ends.
void wait_key() {
  if (!live && !script::key_ahead()) go_live();
  if (live) return live_ops->wait_key();
  script_ops->wait_key();
  after_replay_call();
}
void sync() {
  if (live) return live_ops->sync();
  bool last = last_of_replay();
  script_ops->sync();
  after_replay_call();
  if (last) go_live();
}
void release() { (live ? live_ops : script_ops)->release(); }

const device::Ops kOps = {"web", own_clock, drivers_present, detect,   open, close, mouse_present,
                          now,   idle,      sleep,           wait_key, sync, release};

}  // namespace

const device::Ops& resuming_device(const char* path) {
  std::string text;
  if (int error = tape::read_file(path, text); error != 0) {
    std::fprintf(stderr, "qsurvey: cannot read the run's recording %s: %s\n", path, std::strerror(error));
    device::break_out(2);
  }
  live_ops = &device();
  script_ops = &script::device_from_text(text.c_str(), path);
  script::without_pictures();
  recorder::continuing(text);
  // A recording with no input yet: the program goes on live from its start.
  live = false;
  return kOps;
}

}  // namespace web
