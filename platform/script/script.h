// The session-script device: a headless stand-in for the screen, mouse and
// keyboard that replays what a respondent does, written one command a line.
// parse.cpp reads a script into a Session; device.cpp carries it out on a
// virtual clock that moves only when the program waits or polls.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/device.h"

namespace script {

// The most a session script holds: it is read whole before the run starts, and
// one that never ends (/dev/zero) or is far beyond any session is refused, not
// grown into. The recorder writes no more.
constexpr size_t kLargestScript = size_t(64) << 20;

// The commands carried out in time. The first five are the inputs the emulated
// hardware takes, as the recorder writes them and qsurvey-times reads them
// back: the one vocabulary of a run's inputs.
enum class Op { kMove, kGoto, kPress, kRelease, kKey, kType, kSnap, kShot, kBreak };

struct Command {
  uint64_t at;      // script time in ms when it is carried out
  Op op;
  int a = 0, b = 0; // move: dx, dy; goto: x, y; press/release: button; key: code, scan; break: status
  std::string file; // snap, shot: the picture's file; type: the keys typed, one byte each
  int line = 0;     // line of the script, for messages
  int checks = 0;   // carried out only at this input check after the clock reached `at` (`check N`)
};

struct Session {
  device::Adapter adapter = device::Adapter::kVga;
  bool drivers_missing = false;
  bool mouse_missing = false;
  std::vector<std::string> last_files;  // written when graphics mode is left
  std::vector<int> last_lines;          // the script line of each, for messages
  long long data_limit = -1;            // `data N`: bytes of the run the data file takes; -1 any
  int data_error = 0;                   // errno of the write beyond them, 0 when none was given
  std::vector<Command> commands;        // in order of time, then of the script
  uint64_t end = 0;                     // the script's clock after its last line
};

// Reads a script. On a fault gives false and "LINE: what is wrong" in `error`.
bool parse(const std::string& text, Session& session, std::string& error);

const device::Ops& device_from_file(const char* path);
// The snap, shot and last lines are not carried out: for a tool that replays a
// script for what the program did, where no picture was asked for.
void without_pictures();
const device::Ops& device_from_text(const char* text, const char* origin);

}  // namespace script
