// Bringing up a headless screen: see platform/bringup.h.
#include "platform/bringup.h"

#include "platform/device.h"
#include "platform/graphics.h"

namespace bringup {

// The old screen is closed before the new script replaces the device; the second closegraph, in
// screen_on, comes after that switch.
int headless_screen(const std::string& machine, const char* origin) {
  bgi::closegraph();
  device::use_script_text(machine.c_str(), origin);
  return screen_on(device::active());
}

int screen_on(const device::Ops& ops) {
  bgi::closegraph();
  device::use(ops);
  bgi::registerbgidriver(bgi::EGAVGA_driver);
  bgi::registerbgidriver(bgi::CGA_driver);
  // DETECT leaves the choice to initgraph, which writes the driver and mode back through the
  // pointers.
  int16_t driver = bgi::DETECT, mode = 0;
  bgi::initgraph(&driver, &mode, "");
  return bgi::graphresult();
}

}  // namespace bringup
