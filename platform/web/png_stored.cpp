// PNG pictures of frames where no libpng is at hand (the WebAssembly build): the
// same 8-bit palette images with the adapter's 16 colours as platform/png.cpp
// writes, their pixels kept in stored (uncompressed) deflate blocks. Larger
// files, the same pixels; a session script's snap and shot work in a replay
// under Node as they do natively.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/png.h"
#include "platform/screen.h"

namespace png {

namespace {

uint32_t crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  put32(out, uint32_t(data.size()));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(out, crc32(out.data() + start, out.size() - start));
}

// The rows, each after its filter byte 0, as a zlib stream of stored blocks.
std::vector<uint8_t> stored(const std::vector<uint8_t>& frame, int width, int height) {
  std::vector<uint8_t> raw;
  raw.reserve(size_t(height) * (size_t(width) + 1));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), frame.begin() + long(y) * width, frame.begin() + long(y + 1) * width);
  }
  std::vector<uint8_t> z = {0x78, 0x01};
  size_t at = 0;
  do {
    size_t n = std::min<size_t>(raw.size() - at, 65535);
    z.push_back(at + n == raw.size() ? 1 : 0);
    z.push_back(uint8_t(n)), z.push_back(uint8_t(n >> 8));
    z.push_back(uint8_t(~n)), z.push_back(uint8_t(~n >> 8));
    z.insert(z.end(), raw.begin() + long(at), raw.begin() + long(at + n));
    at += n;
  } while (at < raw.size());
  uint32_t a = 1, b = 0;
  for (uint8_t c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
  put32(z, (b << 16) | a);
  return z;
}

}  // namespace

bool write(const std::string& path, const std::vector<uint8_t>& frame, int width, int height,
           std::string& why) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> out(kSignature, kSignature + 8), header;
  put32(header, uint32_t(width));
  put32(header, uint32_t(height));
  header.insert(header.end(), {8, 3, 0, 0, 0});  // 8-bit palette, no interlace
  chunk(out, "IHDR", header);
  std::vector<uint8_t> palette;
  for (const screen::Rgb& c : screen::kPalette) palette.insert(palette.end(), {c.r, c.g, c.b});
  chunk(out, "PLTE", palette);
  chunk(out, "IDAT", stored(frame, width, height));
  chunk(out, "IEND", {});
  std::FILE* file = std::fopen(path.c_str(), "wb");
  bool ok = file && std::fwrite(out.data(), 1, out.size(), file) == out.size();
  if (file && std::fclose(file) != 0) ok = false;
  if (!ok) why = std::strerror(errno ? errno : EIO);
  return ok;
}

}  // namespace png
