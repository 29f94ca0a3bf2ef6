// The web device: the stand-in PC run in a browser page, built to WebAssembly
// (scripts/build-web). web_device.cpp is the device; web_library.js its few
// calls into the page (clock, canvas, input queue, the one wait that yields to
// the browser); index.html the page that starts a run and sends the data file
// to the server.
#pragma once
#include "platform/device.h"

namespace web {

const device::Ops& device();

}  // namespace web
