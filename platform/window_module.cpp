// Loading the window device at the moment graphics mode is entered. Until then
// the stand-in answers the start-up questions as the window does (drivers
// present, a VGA screen, a mouse); when the module cannot be loaded, entering graphics
// mode fails with the reason, which the program reports as a graphics error.
#include "platform/window_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#ifndef QSURVEY_MODULE_DIR
#define QSURVEY_MODULE_DIR "../lib/qsurvey"  // from the binary's folder to the installed module's
#endif

namespace window_module {

namespace {

const device::Ops* loaded = nullptr;  // the module's device, once loaded
std::string why_not;                  // why it could not be loaded

// The folder of the running binary, with its final slash; empty if unknown.
std::string binary_folder() {
  char self[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  std::string path(self, size_t(n));
  return path.substr(0, path.find_last_of('/') + 1);
}

bool load() {
  if (loaded) return true;
  if (!why_not.empty()) return false;
  std::string folder = binary_folder();
  if (folder.empty()) folder = "./";
  // Beside the binary in a build tree; where the install rules put it otherwise.
  std::string paths[] = {folder + kFile, folder + QSURVEY_MODULE_DIR + "/" + kFile};
  void* module = nullptr;
  for (const std::string& path : paths)
    if (::access(path.c_str(), F_OK) == 0 && (module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)))
      break;
  if (!module) {
    const char* error = ::dlerror();
    why_not = error ? std::string("the window device cannot be loaded: ") + error
                    : std::string("the window device is not installed (") + kFile + " not found)";
    return false;
  }
  auto entry = reinterpret_cast<const device::Ops* (*)()>(::dlsym(module, kEntry));
  if (!entry) {
    why_not = std::string("the window device cannot be loaded: ") + kFile + " has no " + kEntry;
    return false;
  }
  loaded = entry();
  return true;
}

bool drivers_present() { return true; }
device::Adapter detect() { return device::Adapter::kVga; }
bool open(int width, int height, const char** why) {
  if (load()) return loaded->open(width, height, why);
  *why = why_not.c_str();
  return false;
}
// Everything after a failed load finds nothing attached, as before graphics mode;
// before the load the window's own answer stands: the host's mouse is there.
void close() {
  if (loaded) loaded->close();
}
bool mouse_present() { return !loaded || loaded->mouse_present(); }
uint32_t now() { return loaded ? loaded->now() : 0; }
void idle() {
  if (loaded) loaded->idle();
}
void sleep(uint32_t ms) {
  if (loaded) loaded->sleep(ms);
}
void wait_key() {
  if (loaded) loaded->wait_key();
  else device::break_out(3);
}
void sync() {
  if (loaded) loaded->sync();
}
void release() {
  if (loaded) loaded->release();
}

const device::Ops kStandIn = {"window", nullptr, drivers_present, detect, open,     close, mouse_present,
                              now,      idle,            sleep,  wait_key, sync,  release};

}  // namespace

const device::Ops& device() { return kStandIn; }

}  // namespace window_module
