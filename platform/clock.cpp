// The PC's timer as the program sees it: ticks at 18.2 a second since the start
// of the run, and delays in milliseconds, both on the device's time.
#include "platform/clock.h"

#include "platform/device.h"

namespace dos {

int32_t clock() {
  device::active().sync();
  uint64_t ms = device::active().now();
  return int32_t(uint32_t(ms * 182 / 10000));
}

void delay(unsigned milliseconds) {
  device::active().sleep(milliseconds);
}

}  // namespace dos
