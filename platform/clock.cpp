// The PC's timer as the program sees it: ticks at 18.2 a second since the start
// of the run, and delays in milliseconds, both on the device's time.
#include "platform/clock.h"

#include <algorithm>

#include "platform/device.h"

namespace dos {

int32_t clock() {
  device::active().sync();
  uint64_t ms = device::active().now();
  return int32_t(uint32_t(ms * 182 / 10000));
}

uint64_t ms_to_next_tick(uint64_t ms) {
  uint64_t next = ((ms * 182 / 10000 + 1) * 10000 + 181) / 182;
  return std::max<uint64_t>(next - ms, 1);
}

void delay(unsigned milliseconds) {
  device::active().sleep(milliseconds);
}

}  // namespace dos
