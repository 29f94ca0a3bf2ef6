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
#ifdef __EMSCRIPTEN__
#include "platform/web/web.h"
#else
#include "platform/window_module.h"
#endif

namespace device {

namespace {
const Ops& script_device(const char* path) { return script::device_from_file(path); }
#ifdef __EMSCRIPTEN__
const Ops& web_device(const char*) { return web::device(); }
#else
const Ops& window_device(const char*) { return window_module::device(); }
#endif
}  // namespace

const Choice kDevices[2] = {
    {"QSURVEY_SCRIPT", script_device},  // the session script (its Ops name it "script")
#ifdef __EMSCRIPTEN__
    {nullptr, web_device},  // a browser's page (built by scripts/build-web), when nothing else is chosen
#else
    {nullptr, window_device},  // the window, when nothing else is chosen
#endif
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
