// Pictures of the screen as PNG files, in the mode's size, one colour per pixel
// as the adapter's palette shows it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace png {
// Writes a frame of colour indexes; false with a reason in `why` on failure.
bool write(const std::string& path, const std::vector<uint8_t>& frame, int width, int height,
           std::string& why);
// The same into a stream the caller opened and closes; flushed at the end.
bool write(std::FILE* out, const std::vector<uint8_t>& frame, int width, int height, std::string& why);
}
