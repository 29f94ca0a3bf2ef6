// The C run-time start-up of the stand-in PC: before the program's main runs,
// the device is chosen, so that a bad session script is reported before any
// step of the program's own start-up; then a recording is begun when
// QSURVEY_RECORD asks for one.
#include "platform/device.h"
#include "platform/recorder.h"

namespace {
struct StartUp {
  StartUp() {
    device::start();
    recorder::start();
  }
} start_up;
}  // namespace
