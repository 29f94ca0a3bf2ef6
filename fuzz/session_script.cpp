// The session-script parser from any bytes: it either reads the script or names
// a line and what is wrong with it; the commands it reads are in time order.
#include <cstdint>
#include <string>

#include "platform/tape/tape.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tape::Session session;
  std::string error;
  std::string text(reinterpret_cast<const char*>(data), size);
  if (tape::parse(text, session, error)) {
    uint64_t at = 0;
    for (const tape::Event& c : session.events) {
      if (c.at < at || c.at > session.end) __builtin_trap();
      at = c.at;
    }
  } else if (error.empty()) {
    __builtin_trap();
  }
  return 0;
}
