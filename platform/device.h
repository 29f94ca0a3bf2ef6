// The seam between the stand-in PC and what it runs on, and the one contract a
// device keeps. The emulated hardware (screen::memory, the mouse driver, the
// keyboard buffer, the clock) lives above this line; a device below it only
// delivers input and time and shows or saves frames.
//
// The devices, and the setting of the stand-in PC that selects each:
//
//   script   QSURVEY_SCRIPT=FILE  replays a session script headless (platform/script/)
//   window   otherwise            the host's display through SDL2 (platform/window/),
//                                 a module loaded only when a window opens
//   web      otherwise, in the    a browser page's canvas, mouse, touch and keyboard
//            WebAssembly build    (platform/web/, built by scripts/build-web); with
//                                 QSURVEY_RESUME=FILE it first replays FILE, the run's
//                                 recording so far, and goes on live where it ends
//
// The machine's start-up (platform/boot.cpp) chooses one, once, by
// device::choose, before it hands over to the program's main; tools and tests
// that draw on a headless screen of their own use a script with
// device::use_script_text.
// Everything else reaches the device through device::active().
#pragma once
#include <cstdint>

namespace device {

// What graphics detection finds, and the screen of each adapter's best mode.
enum class Adapter { kNone, kCga, kEga, kVga };
struct AdapterInfo {
  Adapter adapter;
  const char* name;    // as a session script and the tools' --adapter write it: "vga"
  const char* screen;  // for people: "640x480 VGA"
  int width, height;   // pixels of the highest-resolution mode; 0 for none
};
// Every adapter, VGA first and none last.
extern const AdapterInfo kAdapters[4];
const AdapterInfo& Info(Adapter adapter);
// "vga", "ega", "cga" or "none"; false for anything else.
bool ParseAdapter(const char* name, Adapter& adapter);

// The clock of a device whose time is its own (a script's): milliseconds since
// the start of the run, and the input checks (mouse function 5 and 11, clock
// readings) since they last moved. Together they say at which of the
// program's calls an input came.
struct OwnClock {
  uint64_t ms = 0;
  int checks = 0;
};

struct Ops {
  const char* name;
  // The device's own clock where its input comes as fast as the program takes
  // it (a script); null where input comes in real time, as a person gives it
  // (the window).
  const OwnClock* (*own_clock)();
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

// The one table: each device with the setting that selects it, in the order in
// which they are asked. `start` gives the device for the setting's value (the
// window's is the fallback and takes none); a bad setting ends the process with
// the device's own status and one line on stderr (a script's: status 2).
struct Choice {
  const char* setting;  // the environment variable, or null for the fallback
  const Ops& (*start)(const char* value);
};
// In a browser, a run taken up again where it stood comes between them.
#ifdef __EMSCRIPTEN__
constexpr int kChoices = 3;
#else
constexpr int kChoices = 2;
#endif
extern const Choice kDevices[kChoices];

// The device the settings choose; a bad setting ends the process (above).
// Part of the machine's start-up, linked into qsurvey (platform/boot.cpp).
const Ops& choose();
// Uses a session script given as text, `origin` naming it in messages, for the
// tools and tests that bring up a headless screen themselves (platform/bringup.h).
void use_script_text(const char* text, const char* origin);
// Makes `ops` the device in use; choose and use_script_text come here.
void use(const Ops& ops);

// The device in use, behind the machine's front: each time call (idle, sleep,
// wait_key, sync) keeps the recorder's clock and takes a break caught
// meanwhile (below). Until a device is chosen, a machine with nothing attached: no
// display drivers, no adapter, no mouse, a clock standing still, and no key
// ever typed (waiting for one ends the process with status 3).
const Ops& active();

// Ends the process as a keyboard break does: no exit handler runs; the display
// is given back. Closing the window is such a break (status 130).
[[noreturn]] void break_out(int status);

// Breaks: Ctrl-C or Ctrl-Break (SIGINT), SIGTERM and SIGHUP are caught and only
// noted; the next time call of the device in use (active()), which the
// emulated hardware makes constantly while the program waits for input or
// time, takes such a break once the device has answered and ends the process
// by break_out(128 + the signal's number). A device
// that waits inside one of its own calls calls check_break in that wait, at
// least every 50 ms. A break that nobody takes within 2 s (the program blocked
// in a system call) ends the process at once, with the same status but without
// giving the display back. SIGPIPE and SIGXFSZ are ignored: the writes they
// would interrupt fail instead, and the program sees that.
void catch_breaks();
void check_break();

}  // namespace device
