// PNG pictures of frames through libpng: 8-bit palette images with the adapter's
// 16 colours, so black decodes as (0, 0, 0) and white as (255, 255, 255).
#include "platform/png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/screen.h"

namespace png {

namespace {
// What the file was given, written through stdio; a write that fails keeps its
// reason, which libpng's own error would lose.
struct Sink {
  std::FILE* file;
  int error = 0;
};

void Put(png_structp png, png_bytep data, size_t length) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  if (std::fwrite(data, 1, length, sink->file) != length) {
    // A short write that leaves errno at 0 is recorded as EIO, so a failed write always gives a
    // nonzero error and its text wins over the general message in write.
    sink->error = errno ? errno : EIO;
    png_error(png, "write failed");
  }
}

void Flush(png_structp png) { std::fflush(static_cast<Sink*>(png_get_io_ptr(png))->file); }
}  // namespace

bool write(std::FILE* out, const std::vector<uint8_t>& frame, int width, int height, std::string& why) {
  Sink sink{out};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // An error inside any later libpng call, the one Put raises included, jumps back here with a
  // nonzero result, so this one branch frees both structs for every encoding failure.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    why = sink.error ? std::strerror(sink.error) : "cannot encode the picture";
    return false;
  }
  png_set_write_fn(png, &sink, Put, Flush);
  // At depth 8 each byte of the frame is one pixel, so rows go in unpacked although only indexes 0
  // to 15 have a colour.
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[16];
  for (int i = 0; i < 16; ++i)
    palette[i] = {screen::kPalette[i].r, screen::kPalette[i].g, screen::kPalette[i].b};
  png_set_PLTE(png, info, palette, 16);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  // Row y starts at byte y * width: at width 640, row 2 begins at 1280. The frame must hold width
  // * height bytes; its size is not checked.
  for (int y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(frame.data() + size_t(y) * size_t(width)));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Put succeeds once stdio has buffered the bytes, so a full disk may show only here.
  if (std::fflush(out) != 0) {
    why = std::strerror(errno);
    return false;
  }
  return true;
}

bool write(const std::string& path, const std::vector<uint8_t>& frame, int width, int height,
           std::string& why) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) {
    why = std::strerror(errno);
    return false;
  }
  if (!write(out, frame, width, height, why)) {
    // The result is ignored to keep the first failure's reason in why.
    std::fclose(out);
    return false;
  }
  if (std::fclose(out) != 0) {
    why = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace png
