// The session-script parser from any bytes: it either reads the script or names
// a line and what is wrong with it; the commands it reads are in time order.
// The judge of a script taken in parts (tape::whole_lines) agrees with it: parts it takes, cut anywhere, make a script that
// the parser reads, with the same commands as the parts read alone; and so
// does the stricter judge of a recording as the web page writes it.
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
  // The first byte chooses where the rest is cut in two.
  if (size < 1) return 0;
  std::string rest = text.substr(1);
  size_t cut = rest.empty() ? 0 : data[0] * rest.size() / 256;
  std::string first = rest.substr(0, cut), second = rest.substr(cut);
  std::string why;
  if (tape::whole_lines(first, why) && tape::whole_lines(second, why)) {
    tape::Session whole, a, b;
    if (!tape::parse(rest, whole, why) || !tape::parse(first, a, why) || !tape::parse(second, b, why)) __builtin_trap();
    if (whole.events.size() != a.events.size() + b.events.size()) __builtin_trap();
  } else if (why.empty()) {
    __builtin_trap();
  }
  // The page's recording judge is stricter still: what it takes in two parts,
  // the second judged from where the first left it, the reader takes whole.
  tape::PageRecording page;
  std::string refused;
  if (page.take(first, 0, refused) && page.take(second, 0, refused)) {
    tape::Session taken;
    if (!tape::whole_lines(rest, refused) || !tape::parse(rest, taken, refused)) __builtin_trap();
    tape::PageRecording whole;
    if (!whole.take(rest, 0, refused)) __builtin_trap();
  } else if (refused.empty()) {
    __builtin_trap();
  }
  return 0;
}
