// The seam between the stand-in PC and what it runs on. The emulated hardware
// (screen::memory, the mouse driver, the keyboard buffer) lives above this line;
// a device below it only delivers input and time and shows or saves frames.
// Two devices exist: the session script (script/), which replays a respondent
// headless, and the window (window/), a real display through SDL2. One is chosen
// once, by device::start, before the program's main runs.
#pragma once
#include <cstdint>

namespace device {

enum class Adapter { kNone, kCga, kEga, kVga };

struct Ops {
  const char* name;
  // Start-up questions of the graphics library and the mouse test.
  bool (*drivers_present)();
  Adapter (*detect)();
  // Enters graphics mode at width x height; on failure gives a reason in *why.
  bool (*open)(int width, int height, const char** why);
  void (*close)();  // leaves graphics mode
  bool (*mouse_present)();
  // Time: milliseconds since the start of the run.
  uint32_t (*now)();
  // The program polls without pause (kbhit, mouse function 3): let time pass a
  // little and take new input.
  void (*idle)();
  // The program waits this long (delay).
  void (*sleep)(uint32_t milliseconds);
  // getch found the keyboard buffer empty: return once a key is in it.
  void (*wait_key)();
  // Input due now is delivered (mouse function 5 and 11, clock).
  void (*sync)();
  // The program is ending on a break: give the display back at once.
  void (*release)();
};

// The device in use; device::start has chosen it.
const Ops& active();

// Chooses the device: the session script when QSURVEY_SCRIPT names a file, else
// the window. A bad script ends the process with status 2 and one line on stderr.
// Also takes over the breaks (below); start_script_text leaves them alone.
void start();
// For tests and tools: the session script given as text, with `origin` naming it
// in messages. Exits with status 2 on a bad script, as start does.
void start_script_text(const char* text, const char* origin);

// Ends the process as a keyboard break does: no exit handler runs; the display
// is given back. Closing the window is such a break (status 130).
[[noreturn]] void break_out(int status);

// Breaks: Ctrl-C or Ctrl-Break (SIGINT), SIGTERM and SIGHUP are caught and only
// noted; the next call of active(), which the program makes constantly while it
// waits for input or time, ends the process by break_out(128 + the signal's
// number). A device that waits inside one of its own calls calls check_break
// in that wait, at least every 50 ms. A break that nobody takes within 2 s (the
// program blocked in a system call) ends the process at once, with the same
// status but without giving the display back. SIGPIPE and SIGXFSZ are ignored:
// the writes they would interrupt fail instead, and the program sees that.
void catch_breaks();
void check_break();

}  // namespace device
