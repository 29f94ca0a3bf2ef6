// The web device: the stand-in PC run in a browser page, built to WebAssembly
// (scripts/build-web). web_device.cpp is the device; web_library.js its few
// calls into the page (clock, canvas, input queue, the one wait that yields to
// the browser); index.html the page that starts a run and sends the data file
// to the server; resume_device.cpp takes a run up again where it stood.
#pragma once
#include "platform/device.h"

namespace web {

const device::Ops& device();
// The device's clock reads `ms` now and goes on from there: a run taken up
// again goes on live on the clock its replay reached.
void continue_clock(uint32_t ms);

// A run taken up again (QSURVEY_RESUME=FILE, set by the page): the device
// replays FILE, the run's recording as the server has it, headless and at once,
// and then goes on as the web device, live, after a press that is no answer
// (resume_device.cpp).
const device::Ops& resuming_device(const char* path);

}  // namespace web
