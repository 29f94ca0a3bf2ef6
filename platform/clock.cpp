// The PC's timer as the program sees it: ticks at 18.2 a second since the start
// of the run, and delays in milliseconds, both on the device's time.
#include "platform/clock.h"

#include "platform/device.h"
#include "platform/recorder.h"

namespace dos {

int32_t clock() {
  recorder::check();
  device::active().sync();
  uint64_t ms = device::active().now();
  return int32_t(uint32_t(ms * 182 / 10000));
}

void delay(unsigned milliseconds) {
  recorder::sleep(milliseconds);
  device::active().sleep(milliseconds);
}

}  // namespace dos
