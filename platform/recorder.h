// The flight recorder of the stand-in PC: with QSURVEY_RECORD=DIR every run of
// the program leaves DIR/<UTC start>-<pid>.session, a session script of what
// the device delivered to the emulated hardware (mouse, keyboard), so that the
// script device replays the run call for call: the same data-file line, exit
// status and last screen. It sits on the seam between the device and the
// hardware, so a window run and a replayed script are recorded alike.
//
// The machine's front to the device (device.cpp) reports each time call before
// the device answers it, and the hardware each input as it takes it; for a
// device in real time the recorder keeps the script device's clock in its
// shadow (1 ms a busy poll, the delay's length, a key wait to the key's time),
// for a script it reads the script's own, and it stamps every input with that:
// replayed, the input is carried out at the same call of the program. An input
// taken at an input check (mouse function 5 or 11, a clock reading) is stamped
// with the count of checks since the clock last moved (`check N` in the
// script). Each input line ends with the wall-clock time as a comment, left
// out where it is the line above's (to the millisecond): a replayed script's
// inputs come hundreds a millisecond.
//
// The recording keeps ahead of the data file: before each write to it, the
// lines so far go into a shared mapping of the recording's file, where a
// killed process cannot take them back (followed by zeros, the room reserved
// ahead). It is cut to its length and synced to the disk at the end of the
// run, at a break, which it ends with `break`, and when the data file is
// closed. A run killed outright is finished by the sealer (recorder.cpp), with
// how far the data file got and the kill's status. One that cannot be written
// is given up with one line on
// standard error; the run goes on. The lines are put together by the tape's
// writer (platform/tape/write.h), in the language the script device reads.
// Start with `start`, then `input` in recorder.cpp.
#pragma once
#include <cstdint>
#include <string>

#include "platform/device.h"
#include "platform/tape/tape.h"

namespace recorder {

// Recording or watching: the hooks below have something to do.
extern bool on;

// Called once, right after the device is chosen: begins a recording when
// QSURVEY_RECORD names a folder. `s_index` is the flick threshold's text as
// the program takes it from its command line ("10" when none is given).
void start(const char* s_index);

// For a tool that replays a recording: `observer` sees every input right after
// the hardware has taken it (the pointer already moved), stamped with the
// program's time (the script device's clock) and the input checks since that
// clock last moved.
void watch(void (*observer)(const tape::Event&));
// ... and `observer` every good sync of the data file (a record, a wrap, the
// run line), once the bytes are in the file.
void watch_syncs(void (*observer)());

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
void input(tape::Op kind, int a, int b);
inline void motion(int dx, int dy) { if (on) input(tape::Op::kMove, dx, dy); }
inline void place(int x, int y) { if (on) input(tape::Op::kGoto, x, y); }
inline void button(int which, bool down) { if (on) input(down ? tape::Op::kPress : tape::Op::kRelease, which, 0); }
inline void key(int code, int scan) { if (on) input(tape::Op::kKey, code, scan); }

// The program's files, as the DOS layer knows them (dos::know_files): the
// question file's name and fingerprint and the data file's name and length go
// into the header. The recording keeps ahead of the data file: before each of
// its writes (data_write) the lines so far go into the recording's file; a sync
// reads a script's wall clock; a write that fails is recorded (`data N
// REASON`), so that its replay fails there too; a data file held by another
// run (status 12) leaves no recording; its close (the run is over) finishes it.
void opened_question_file(const char* path, int fd);
void opened_data_file(const char* path, int fd);
void data_write();
void synced();
void data_failed(long long kept, int error);
void data_file_refused();
void data_file_closed();
// The process ends with this status at once, from a signal handler, without
// the recording's own end: the sealer ends it with that status.
void dying(int status);
// The device has put the screen numbered `screen` (bgi::clears) before the
// respondent for the first time: `# shown SCREEN WALL`, once a screen.
void shown(int screen);
// The run ends on a break with this status: the recording ends with `break`.
void broken(int status);

// --- A run taken up again ----------------------------------------------------
// A browser page that comes back to its run (platform/web/resume_device.cpp)
// replays the run's recording as the server has it and then goes on live.
// Before `start`: `text` is that recording; the recording's file begins with
// it byte for byte (the server has those bytes), and the inputs the replay
// delivers are not written again.
void continuing(const std::string& text);
// The replay is over at this moment of the script's clock and the device goes
// on live: stamps come from the shadow, which starts there, and the recording
// marks the resume with a comment line holding the wall-clock time
// ("# resumed: 2026-12-24T12:00:01.234Z"), which qsurvey-times reads as the
// end of a time away.
void resumed(const device::OwnClock& at);

}  // namespace recorder
