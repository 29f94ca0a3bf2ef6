// The machine is switched on: before the program's main runs, the device is
// chosen from the settings, once, so that a bad session script is reported
// before any step of the program's own start-up; then a recording is begun
// when QSURVEY_RECORD asks for one (platform/recorder.h). The table below is the one
// list of devices and the settings that select them (see platform/device.h).
// Linked into qsurvey only; the tools and tests bring up a headless screen of
// their own (platform/bringup.h).
#include <cstdlib>

#include "platform/device.h"
#include "platform/recorder.h"
#include "platform/script/script.h"
#include "platform/window_module.h"

namespace device {

namespace {
const Ops& script_device(const char* path) { return script::device_from_file(path); }
const Ops& window_device(const char*) { return window_module::device(); }
}  // namespace

const Choice kDevices[2] = {
    {"QSURVEY_SCRIPT", script_device},  // the session script (its Ops name it "script")
    {nullptr, window_device},           // the window, when nothing else is chosen
};

void choose() {
  catch_breaks();
  for (const Choice& c : kDevices) {
    const char* value = c.setting ? std::getenv(c.setting) : nullptr;
    if (c.setting && !(value && *value)) continue;
    use(c.start(value));
    return;
  }
}

}  // namespace device

namespace {
struct PowerOn {
  PowerOn() {
    device::choose();
    recorder::start();
  }
} power_on;
}  // namespace
