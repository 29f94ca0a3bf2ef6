// The 8x8 bitmap font of the stand-in PC's graphics library: 256 glyphs, one
// byte a row from the top, the leftmost pixel in the highest bit. Codes 32-126
// are ASCII, 128-255 look as the PC's code page 437 shows them.
#pragma once
#include <cstdint>

namespace font {
extern const uint8_t kGlyphs[256][8];
}
