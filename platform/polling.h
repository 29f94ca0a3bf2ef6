// When a real-time device (the window, the web page) may sleep while the
// program polls: the one rule both keep, so that a page waiting for its
// respondent costs the host next to nothing on either. The device tells what
// happened (input delivered, the clock read, drawing taken from the screen);
// the rule says, at each busy poll and each delay, how long the device may
// sleep without the program seeing anything else than it would have seen
// spinning. Start with `busy_poll` and `delay_repeats`.
//
// The program waits for its respondent in loops of two sorts:
// - passes that end in a delay (the NEXT button, the rating scale: a look at
//   the mouse every 50 ms). A pass that looked for input, found none, read no
//   clock and drew nothing is repeated exactly, pass for pass, until input
//   comes: the device sleeps until it comes instead of waking for every pass,
//   and ends the delay where the delay of the pass in which it came would have
//   ended (`delay_end`), so the program takes the same input at the same point
//   of its passes and only the passes without any input are left out;
// - busy polls without a pause (the numeric field's blink wait, the
//   unrecognised-kind screen's key, a release wait). The first is a single
//   look at the mouse and does not wait; a few more wait a millisecond each;
//   past that the program is in a loop that only input or the clock ends, and
//   sees the clock only in the PC timer's ticks: it waits for input or the next
//   tick when it reads the clock or draws, and for input alone when it does
//   neither.
// The recorder stamps inputs by the program's calls, which the left-out
// passes do not change: a recording replays the same either way.
#pragma once
#include <cstdint>

namespace polling {

// What the device saw.
void input();       // host input was delivered to the machine (mouse, keys, a held button given)
void clock_read();  // the program read the clock (the device's now())
void drew();        // the device took rows the program drew since its last look

// An input check of the program's (mouse functions 5 and 11, the clock's sync).
void looked();

// A busy poll that found no input: how the device waits before it returns.
enum class Wait {
  kNone,         // not at all: return at once
  kMillisecond,  // until input comes or a millisecond has passed
  kTick,         // until input comes or the PC timer's next tick
  kInput,        // until input comes, however long
};
// `settled`: the device has nothing waiting to be shown and can sleep on its
// host's input (a window on a display connection it can watch).
Wait busy_poll(bool settled);
// The program has polled long enough to be in such a loop: its next busy poll
// waits for a tick or for input (a device need not ask its host for input
// before it: the wait does).
bool long_run();
// Input came at a busy poll: the run of busy polls is over.
void busy_input();

// The program waits for a key or a delay: no run of busy polls goes on.
void end_busy();
// A delay of `milliseconds`: true when the pass before it repeats until input
// comes, so the device may sleep until then (and delay_end says where the
// delay then ends). Starts the next pass.
bool delay_repeats(uint32_t milliseconds, bool settled);
// The end of a delay of `step` that should have ended at `until` when input
// came at `now` (any clock, the same for all three): the first end on the
// delay's grid that is not before `now`.
uint64_t delay_end(uint64_t until, uint64_t now, uint64_t step);

}  // namespace polling
