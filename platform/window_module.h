// The window device as the machine sees it before a window opens: a stand-in
// that loads the real device (platform/window/, built as the module
// qsurvey-window.so with SDL2 and Xlib) only when graphics mode is entered, so
// that a headless run never maps the window system's libraries.
#pragma once
#include "platform/device.h"

namespace window_module {

// The module's file name, looked for beside the running binary and then in the
// folder it is installed to (../lib/ARCHITECTURE/qsurvey from the
// binary's bin folder).
inline constexpr const char* kFile = "qsurvey-window.so";
// The entry point the module exports: its device's operations.
inline constexpr const char* kEntry = "qsurvey_window_device";

const device::Ops& device();

}  // namespace window_module
