// The one place where the device is chosen: the session script when
// QSURVEY_SCRIPT names a file, otherwise the window. Everything above platform/
// reaches the device only through device::active().
#include "platform/device.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/recorder.h"
#include "platform/script/script.h"
#include "platform/window/window.h"

namespace device {

namespace {
const Ops* chosen = nullptr;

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

void catch_breaks() {
  install(SIGINT, on_break);
  install(SIGTERM, on_break);
  install(SIGHUP, on_break);
  install(SIGALRM, on_grace_over);
}

void check_break() {
  int signal_number = waiting_break;
  if (signal_number == 0) return;
  waiting_break = 0;  // taken once: what break_out calls may come back here
  break_out(128 + signal_number);
}

const Ops& active() {
  check_break();
  if (!chosen) start();
  return *chosen;
}

void start() {
  if (chosen) return;
  catch_breaks();
  const char* script = std::getenv("QSURVEY_SCRIPT");
  if (script && *script) {
    chosen = &script::device_from_file(script);
  } else {
    chosen = &window::device();
  }
}

void start_script_text(const char* text, const char* origin) {
  chosen = &script::device_from_text(text, origin);
}

void break_out(int status) {
  recorder::broken(status);
  if (chosen) chosen->release();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

}  // namespace device
