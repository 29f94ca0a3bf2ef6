// SHA-256, for the fingerprint of a question file in a recording's header: which
// version of the file a run answered. Feed bytes with `update`, then `hex`.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace sha256 {

struct State {
  uint32_t h[8];
  uint8_t block[64];
  size_t filled = 0;     // bytes waiting in block
  uint64_t length = 0;   // bytes fed so far
};

void begin(State& s);
void update(State& s, const void* data, size_t size);
// Ends the digest: 64 lowercase hexadecimal digits.
std::string hex(State& s);

// The digest of the whole file open on `fd`, read from its start without
// moving its offset, and the bytes read. False, with the reason in `why`, for
// a read error, a file that is not a regular one (a device such as /dev/zero
// may never end) and one larger than kLargest.
constexpr uint64_t kLargest = uint64_t(64) << 20;
bool file(int fd, std::string& digest, uint64_t& size, std::string& why);

}  // namespace sha256
