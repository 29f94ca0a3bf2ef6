// The one place where the device is chosen: the session script when
// QSURVEY_SCRIPT names a file, otherwise the window. Everything above platform/
// reaches the device only through device::active().
#include "platform/device.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/script/script.h"
#include "platform/window/window.h"

namespace device {

namespace {
const Ops* chosen = nullptr;
}

const Ops& active() {
  if (!chosen) start();
  return *chosen;
}

void start() {
  if (chosen) return;
  const char* script = std::getenv("QSURVEY_SCRIPT");
  if (script && *script) {
    chosen = &script::device_from_file(script);
  } else {
    chosen = &window::device();
  }
}

void start_script_text(const char* text, const char* origin) {
  chosen = &script::device_from_text(text, origin);
}

void break_out(int status) {
  if (chosen) chosen->release();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

}  // namespace device
