// The tape: the session-script language, in which a run's inputs are written
// down and read back, one command a line. A script written by hand, a
// recording of a run (platform/recorder.cpp) and what qsurvey-times follows
// are the same tape of Events. read.cpp reads a script into a Session;
// write.h puts an input into its lines, as the recorder writes them while
// the run goes on; write.cpp holds the rest of the writing (the wall-clock
// comments, the header's escaped paths) and the reading of the header.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device.h"

namespace tape {

// The most a session script holds: it is read whole before the run starts, and
// one that never ends (/dev/zero) or is far beyond any session is refused, not
// grown into. The recorder writes no more.
constexpr size_t kLargestScript = size_t(64) << 20;

// Reads the script file at `path` whole into `text`, in pieces, never beyond
// kLargestScript: 0, or the errno of what failed (EISDIR a folder, EFBIG a file
// holding more than a script may). The caller words the reason.
int read_file(const char* path, std::string& text);

// The commands carried out in time. The first five are the inputs the emulated
// hardware takes, as the recorder writes them and qsurvey-times reads them
// back: the one vocabulary of a run's inputs.
enum class Op { kMove, kGoto, kPress, kRelease, kKey, kType, kSnap, kShot, kBreak };

// One command in time: an input as the hardware took it or as a script gives
// it, a typed text, a picture to take, a break.
struct Event {
  uint64_t at;      // script time in ms when it is carried out (the script device's clock)
  Op op;
  int a = 0, b = 0; // move: dx, dy; goto: x, y; press/release: button (0 left, 1 right);
                    // key: code, scan (-1: one value); break: status
  int checks = 0;   // carried out only at this input check after the clock reached `at` (`check N`)
  std::string file; // snap, shot: the picture's file; type: the keys typed, one byte each
  int line = 0;     // line of the script, for messages
};

struct Session {
  device::Adapter adapter = device::Adapter::kVga;
  bool drivers_missing = false;
  bool mouse_missing = false;
  std::vector<std::string> last_files;  // written when graphics mode is left
  std::vector<int> last_lines;          // the script line of each, for messages
  long long data_limit = -1;            // `data N`: bytes of the run the data file takes; -1 any
  int data_error = 0;                   // errno of the write beyond them, 0 when none was given
  std::vector<Event> events;            // in order of time, then of the script
  uint64_t end = 0;                     // the script's clock after its last line
};

// Reads a script. On a fault gives false and "LINE: what is wrong" in `error`.
bool parse(const std::string& text, Session& session, std::string& error);

// Judges a part of a script taken a part at a time: true when `part` is
// whole lines (empty, or ending at a line end), holds no zero byte (a zero
// tail is the end of a script, and nothing may follow it), and every line is
// one the reader takes.
// A command stands on its line alone (the clock and the input check only
// stamp the events), so parts that each pass here make a script that reads.
// On a fault, false and "LINE: what is wrong" (LINE counted in `part`).
bool whole_lines(std::string_view part, std::string& error);

// The judge of a recording as the web page's recorder writes it, taken a part
// at a time as the page sends it while its run goes on (qsurvey-serve): whole
// lines, printable text only (a comment may also hold UTF-8, never a control
// character: nothing in a recording can move a terminal's cursor or recolour
// it), and only the lines that recorder writes: comments (the header, at the
// start), its one machine line `adapter vga` before any other command (the
// page's screen is the VGA's), then inputs, waits, checks, typed keys and a
// break. No `snap`, `shot` or `last` (a replay writes no file), no `drivers`
// or `mouse` (the page has both), no second adapter. One `data` line may
// come, as the recorder writes it when the data file failed: `data N REASON`
// with N the bytes the run's data file holds, so that its replay fails at
// that write as the run did. A part refused leaves the judge as it was.
struct PageRecording {
  int lines = 0;          // lines taken so far
  bool machine = false;   // the adapter line has come
  bool data = false;      // the data line has come
  // The next lines, `data_length` the bytes the run's data file holds now.
  // On a fault, false and "LINE: what is wrong" (LINE counted from the start).
  bool take(std::string_view part, long long data_length, std::string& error);
};

// The command word of one of the five inputs ("move" ... "key"), null for the
// rest; and back.
const char* input_name(Op op);
bool input_named(std::string_view word, Op& op);

// The comment at the end of a command line (where the recorder writes the
// input's wall-clock time), into `comment` ("" for an empty one: "press left #
// "); false, and `comment` as it was, when the line has none.
bool trailing_comment(const std::string& line, std::string& comment);

// --- The header -------------------------------------------------------------
// A recording begins with comments on the run: "# KEY: VALUE" lines.

// The value of the header line "# KEY: VALUE", or "".
std::string header_value(const std::string& text, const std::string& key);
// Paths and arguments as they stand, with every byte that could end or blur a
// line (controls, DEL, the backslash itself) written as \xHH; and back.
std::string escaped(const std::string& text);
std::string unescaped(const std::string& text);
// "2026-12-24T12:00:01.234Z", or without the punctuation ("20261224T120001.234Z")
// for a file name.
std::string wall_time(const timespec& t, bool punctuated = true);
// Milliseconds since 1970 of what wall_time writes (punctuated); -1 if it is not one.
long long wall_ms(const std::string& text);

}  // namespace tape
