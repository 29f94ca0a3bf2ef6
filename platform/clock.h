// Time on the stand-in PC: `dos::clock` counts the ticks of the PC's timer since
// the start of the run, 18.2 a second; `dos::delay` waits whole milliseconds.
// Both ask the device, which owns real or scripted time.
#pragma once
#include <cstdint>

namespace dos {
constexpr double CLK_TCK = 18.2;
int32_t clock();
void delay(unsigned milliseconds);
// The milliseconds from `ms` into the run to the timer's next tick, at least 1:
// how long a real-time device may sleep while the program sees only the ticks.
uint64_t ms_to_next_tick(uint64_t ms);
}
