// The machine is switched on: the process entry of qsurvey. The device is
// chosen from the settings, once, so that a bad session script is reported
// before any step of the program's own start-up; a recording is begun when
// QSURVEY_RECORD asks for one (platform/recorder.h); then the program's own
// main runs (platform/boot.h) and its status is the process's. The table below
// is the one list of devices and the settings that select them (see
// platform/device.h). Linked into qsurvey only; the tools and tests bring up a
// headless screen of their own (platform/bringup.h).
#include "platform/boot.h"

#include <cstdlib>

#include "platform/device.h"
#include "platform/recorder.h"
#include "platform/script/script.h"
#include "platform/textfile.h"
#ifdef __EMSCRIPTEN__
#include "platform/web/web.h"
#else
#include "platform/window_module.h"
#endif

namespace device {

namespace {
const Ops& script_device(const char* path) { return script::device_from_file(path); }
#ifdef __EMSCRIPTEN__
const Ops& window_device(const char*) { return web::device(); }  // a browser has no window but its page
#else
const Ops& window_device(const char*) { return window_module::device(); }
#endif
}  // namespace

const Choice kDevices[kChoices] = {
    {"QSURVEY_SCRIPT", script_device},  // the session script (its Ops name it "script")
#ifdef __EMSCRIPTEN__
    {"QSURVEY_RESUME", web::resuming_device},  // a run taken up again: its recording, then the page
#endif
    {nullptr, window_device},           // the window (in a browser: the page), when nothing else is chosen
};

const Ops& choose() {
  for (const Choice& c : kDevices) {
    const char* value = c.setting ? std::getenv(c.setting) : nullptr;
    if (c.setting && !(value && *value)) continue;
    return c.start(value);
  }
  return window_device(nullptr);  // not reached: the table ends with the fallback
}

}  // namespace device

// Start-up, in this order.
int main(int argc, char* argv[]) {
  // 1. A break (Ctrl-C, SIGTERM, SIGHUP) is only noted from here on.
  device::catch_breaks();
  // 2. The device; a bad session script ends the process here, with status 2.
  device::use(device::choose());
  // 3. The program's two files named as its command line gives them, so that
  //    the DOS layer knows its data file (platform/textfile.h); then the
  //    recording, when asked for, handed the flick threshold as the program
  //    takes it: the third argument when there are exactly three.
  dos::know_files(argc > 1 ? argv[1] : nullptr, argc > 2 ? argv[2] : nullptr);
  recorder::start(argc == 4 ? argv[3] : "10");
  // 4. The program. It ends by returning its status or through exit; either
  //    way its exit handler and then the recording's finish run. Its return
  //    goes to exit() explicitly, as a return from main does: in a browser,
  //    main has been unwound by the time the program ends (ASYNCIFY), and a
  //    plain return would reach nobody.
  std::exit(qsurvey_main(argc, argv));
}
