// The window device: the stand-in PC's screen in a real window through SDL2,
// with the host's mouse and keyboard as its input and the host's clock as its time.
// Built as a module of its own, loaded when a window opens (platform/window_module.h).
#pragma once
#include "platform/device.h"

namespace window {
const device::Ops& device();
}
