// The PC's character set, code page 437: which Unicode character each of the
// 256 byte values shows as on the screen. The window device types host text in
// it; the tools show question-file bytes with it.
#pragma once
#include <cstdint>

namespace codepage {

// Unicode for each byte: 0 stays 0, 1..31 and 127 are the PC's symbols (smiley,
// card suits, arrows, house), 32..126 are ASCII, 128..255 the accented letters,
// box drawing and Greek of the upper half.
extern const uint16_t kUnicode[256];

// The byte of the upper half (128..255) that shows `codepoint`, or -1 for none.
int upper_half_byte(uint32_t codepoint);

}  // namespace codepage
