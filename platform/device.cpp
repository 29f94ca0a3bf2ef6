// The seam's state: the device in use, the adapters' table, and the breaks.
// The device itself is chosen elsewhere (platform/boot.cpp, or a tool's
// headless screen); this file only holds it, so that the emulated hardware
// depends on no device in particular.
#include "platform/device.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/recorder.h"

namespace device {

const AdapterInfo kAdapters[4] = {
    {Adapter::kVga, "vga", "640x480 VGA", 640, 480},
    {Adapter::kEga, "ega", "640x350 EGA", 640, 350},
    {Adapter::kCga, "cga", "640x200 CGA", 640, 200},
    {Adapter::kNone, "none", "no graphics adapter", 0, 0},
};

const AdapterInfo& Info(Adapter adapter) {
  for (const AdapterInfo& a : kAdapters)
    if (a.adapter == adapter) return a;
  return kAdapters[3];
}

bool ParseAdapter(const char* name, Adapter& adapter) {
  for (const AdapterInfo& a : kAdapters)
    if (std::strcmp(name, a.name) == 0) return adapter = a.adapter, true;
  return false;
}

namespace {

// Nothing attached: what the machine is before a device is chosen.
bool none() { return false; }
Adapter no_adapter() { return Adapter::kNone; }
bool no_display(int, int, const char** why) { return *why = "no device", false; }
void nothing() {}
uint32_t stopped() { return 0; }
void no_time(uint32_t) {}
void no_key() { break_out(3); }
const Ops kNothing = {"nothing", nullptr, none, no_adapter, no_display, nothing, none,
                      stopped,   nothing, no_time,  no_key,     nothing, nothing};

const Ops* in_use = &kNothing;

constexpr unsigned kBreakGrace = 2;  // s a caught break may wait before the process ends without clean-up

volatile sig_atomic_t waiting_break = 0;  // the signal caught and not yet acted on, 0 for none
volatile sig_atomic_t caught_break = 0;   // the first signal caught, 0 for none; kept for the grace's end

// Only notes the break: the display and the files cannot be touched here. The
// first break also starts the grace time; a second one changes nothing.
void on_break(int signal_number) {
  if (caught_break != 0) return;
  caught_break = signal_number;
  waiting_break = signal_number;
  ::alarm(kBreakGrace);
}

void on_grace_over(int) { ::_exit(128 + caught_break); }

// A break that the process was started with ignored (nohup, a background job)
// stays ignored, as the one who started it asked; the grace timer is our own.
void install(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  if (signal_number != SIGALRM && sigaction(signal_number, nullptr, &action) == 0 &&
      action.sa_handler == SIG_IGN)
    return;
  action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);  // one break handler at a time
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGHUP);
  action.sa_flags = SA_RESTART;  // the program never sees EINTR: a break is taken where it polls
  sigaction(signal_number, &action, nullptr);
}
}  // namespace

void use(const Ops& ops) { in_use = &ops; }

const Ops& active() {
  check_break();
  return *in_use;
}

void catch_breaks() {
  install(SIGINT, on_break);
  install(SIGTERM, on_break);
  install(SIGHUP, on_break);
  install(SIGALRM, on_grace_over);
  // A PC has no such signals: a file grown past the size limit and an output
  // nobody reads any more are failed writes (a record that does not fit ends
  // the run with its own status, a message to a closed pipe is dropped), not
  // an end without clean-up that would leave a torn record.
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
}

void check_break() {
  int signal_number = waiting_break;
  if (signal_number == 0) return;
  waiting_break = 0;  // taken once: what break_out calls may come back here
  break_out(128 + signal_number);
}

void break_out(int status) {
  recorder::broken(status);
  in_use->release();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

}  // namespace device
