// The rule of polling.h: what the program did since it last slept (a delay)
// and since its last busy poll, and the waits that follow from it.
#include "platform/polling.h"

#include "platform/host_pointer.h"
#include "platform/keyboard.h"
#include "platform/screen.h"

namespace polling {

namespace {

// Busy polls in a row with no input, delay or key wait between them.
constexpr int kShortPolls = 20;  // past these, a poll waits for a tick or for input
constexpr int kFreePolls = 1;    // the first: a single look at the mouse, between two delays
int quiet_polls = 0;

// Since the last delay.
bool looked_for_input = false;  // a busy poll or an input check
bool moved = false;             // input came, the clock was read or the program drew
// Since the last busy poll, for a run of them.
bool clock_was_read = false, did_draw = false;

// Drawing the device has not taken yet counts as drawing; a button change held
// back and a key waiting are input the program has still to take.
bool drawing() { return screen::memory.drawn.any(); }
bool input_waiting() { return host_pointer::holding() || keyboard::waiting(); }

}  // namespace

void input() { moved = true; }
void clock_read() { moved = clock_was_read = true; }
void drew() { moved = did_draw = true; }
void looked() { looked_for_input = true; }

Wait busy_poll(bool settled) {
  looked_for_input = true;
  bool quiet = long_run();
  if (quiet_polls < kFreePolls) {
    ++quiet_polls;
    return Wait::kNone;
  }
  bool changes = clock_was_read || did_draw || drawing() || !settled || host_pointer::holding();
  clock_was_read = did_draw = false;
  if (quiet && !changes) {
    quiet_polls = 0;  // the wait ends only with input
    return Wait::kInput;
  }
  ++quiet_polls;
  return quiet ? Wait::kTick : Wait::kMillisecond;
}

bool long_run() { return quiet_polls >= kShortPolls; }

void busy_input() {
  moved = true;
  quiet_polls = 0;
}

void end_busy() { quiet_polls = 0; }

bool delay_repeats(uint32_t milliseconds, bool settled) {
  quiet_polls = 0;
  bool repeats = looked_for_input && !moved && !drawing() && !input_waiting() && settled && milliseconds > 0;
  looked_for_input = moved = false;
  return repeats;
}

uint64_t delay_end(uint64_t until, uint64_t now, uint64_t step) {
  if (now > until && step > 0) until += (now - until + step - 1) / step * step;
  return until;
}

}  // namespace polling
