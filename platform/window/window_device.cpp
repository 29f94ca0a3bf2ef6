// The window device, until the display code lands: graphics start-up fails, so
// the program ends with its graphics error.
#include "platform/window/window.h"

namespace window {
namespace {
bool yes() { return true; }
device::Adapter vga() { return device::Adapter::kVga; }
bool open(int, int, const char** why) {
  *why = "no display device is built yet";
  return false;
}
void nothing() {}
uint32_t zero() { return 0; }
void sleep(uint32_t) {}
const device::Ops kOps = {"window", yes, vga, open, nothing, yes, zero, nothing, sleep, nothing, nothing, nothing};
}  // namespace
const device::Ops& device() { return kOps; }
}  // namespace window
