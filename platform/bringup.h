// A headless screen for the tools, fuzzers and tests that draw pages without
// running the program: the session-script device with the given machine lines,
// both display drivers registered and graphics mode entered the way the
// program's start-up enters it. The program itself keeps its own start-up.
#pragma once
#include <string>

#include "platform/device.h"

namespace bringup {

// `machine` is a session script ("adapter ega\n"), `origin` names it in
// messages. Leaves graphics mode first if it is on. Gives graphresult: 0 once
// the screen is up, else the graphics library's error code (grapherrormsg).
int headless_screen(const std::string& machine, const char* origin);
// The same on a device of the caller's choice (a window device's own tests).
int screen_on(const device::Ops& ops);

}  // namespace bringup
