// The flight recorder of the stand-in PC: with QSURVEY_RECORD=DIR every run of
// the program leaves DIR/<UTC start>-<pid>.session, a session script of what
// the device delivered to the emulated hardware (mouse, keyboard), so that the
// script device replays the run call for call: the same data-file line, exit
// status and last screen. It sits on the seam between the device and the
// hardware, so a window run and a replayed script are recorded alike.
//
// The hardware reports each of its time calls before it asks the device, and
// each input as it takes it; for a device in real time the recorder keeps the
// script device's clock in its shadow (1 ms a busy poll, the delay's length, a
// key wait to the key's time), for a script it reads the script's own, and it
// stamps every input with that: replayed, the input is carried out at the same
// call of the program. An input taken at an input check (mouse
// function 5 or 11, a clock reading) is stamped with the count of checks since
// the clock last moved (`check N` in the script). Each input line ends with the
// wall-clock time as a comment, left out where it is the line above's (to the
// millisecond): a replayed script's inputs come hundreds a millisecond.
//
// The recording is written through at every sync of the data file (page by
// page), into a shared mapping of the file, so that a killed run leaves every
// page it left (followed by zeros, the room reserved ahead, which the script
// reader takes as the end), and cut to its length and synced to the disk at
// the end of the run, at a break, which it ends with `break`, and when the data
// file is closed. One that cannot be written is given up with one line on
// standard error; the run goes on. Start with `start`, then `input` in
// recorder.cpp.
#pragma once
#include <cstdint>

#include "platform/device.h"

namespace recorder {

// Recording or watching: the hooks below have something to do.
extern bool on;

// Called once, right after the device is chosen: begins a recording when
// QSURVEY_RECORD names a folder. `s_index` is the flick threshold's text as
// the program takes it from its command line ("10" when none is given).
void start(const char* s_index);

enum class Kind { kMove, kGoto, kPress, kRelease, kKey };
struct Input {
  Kind kind;
  int a, b;         // move: dx, dy; goto: x, y; press/release: button; key: code, scan (-1: one value)
  uint64_t at;      // program time in ms, the script device's clock
  int checks;       // input checks since that clock last moved
};
// For a tool that replays a recording: `observer` sees every input right after
// the hardware has taken it (the pointer already moved).
void watch(void (*observer)(const Input&));

// The shadow of the script device's clock and the input checks since it last
// moved, kept while a device in real time (the window) is recorded: the stamp
// of the next input. Kept here, since the busy polls that move them come
// thousands of times a page. A script's own clock is read instead.
extern bool shadowing;
extern uint64_t clock_ms;
extern int checks;
// The hardware's time calls, made before it asks the device.
inline void advanced(uint32_t ms) { clock_ms += ms, checks = 0; }
inline void idle() { if (shadowing) advanced(1); }
inline void sleep(uint32_t ms) { if (shadowing) advanced(ms); }
inline void check() { if (shadowing) ++checks; }
// getch's wait: asks the device to wait for a key, and stamps what came meanwhile.
void wait_key(const device::Ops& device);

// Inputs, once the hardware has taken them.
void input(Kind kind, int a, int b);
inline void motion(int dx, int dy) { if (on) input(Kind::kMove, dx, dy); }
inline void place(int x, int y) { if (on) input(Kind::kGoto, x, y); }
inline void button(int which, bool down) { if (on) input(down ? Kind::kPress : Kind::kRelease, which, 0); }
inline void key(int code, int scan) { if (on) input(Kind::kKey, code, scan); }

// The program's files: the question file ("r") and the data file ("a+") go
// into the header; a sync of the data file writes the recording through, and
// its close (the run is over) finishes it.
void opened(const char* path, const char* mode, int fd);
void synced();
void closed(int fd);
// The run ends on a break with this status: the recording ends with `break`.
void broken(int status);

}  // namespace recorder
