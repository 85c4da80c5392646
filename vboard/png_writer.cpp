/*
 * Saves framebuffer pixels as 8-bit RGB PNG files through libpng and reads such files back. Both
 * functions rely on libpng's setjmp error path: a libpng error jumps back to the setjmp, which
 * destroys the structs and returns false. The FILE is closed by its unique_ptr on every return,
 * whether normal or after an error.
 */
#include "vboard/png_writer.h"

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace vboard {
namespace {
// Closes only a file that was opened.
struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
}  // namespace

bool WritePng(const std::string& path, const uint32_t* pixels, uint32_t width, uint32_t height) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // Holds one converted row at 3 bytes per pixel, so a width of 640 takes 1920 bytes.
  std::vector<png_byte> row(static_cast<size_t>(width) * 3);
  // setjmp returns 0 when it is first set up and nonzero when a libpng error jumps back to it.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    // The info struct is passed only if it was created.
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, file.get());
  // Screens are flat fills: no row filter and run-length coding keep a
  // picture to about a millisecond, which matters when a charge wait writes
  // one a second for many simulated minutes.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_strategy(png, Z_RLE);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t* source = pixels + static_cast<size_t>(y) * width;
    // A row like the one above it is already converted.
    if (y == 0 || std::memcmp(source, source - width, width * sizeof(uint32_t)) != 0) {
      png_byte* out = row.data();
      for (uint32_t x = 0; x < width; ++x, out += 3) {
        // The pixel is split into R, G and B bytes and its top byte is dropped: 0x00336699 becomes
        // 0x33, 0x66, 0x99.
        out[0] = static_cast<png_byte>(source[x] >> 16);
        out[1] = static_cast<png_byte>(source[x] >> 8);
        out[2] = static_cast<png_byte>(source[x]);
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The width and height outputs are written only after the colour type and bit depth pass the
// check.
bool ReadPng(const std::string& path, std::vector<uint32_t>* pixels, uint32_t* width, uint32_t* height) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  std::vector<png_byte> row;
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return false;
  }
  png_init_io(png, file.get());
  png_read_info(png, info);
  // Palette, grey, alpha and 16-bit images are all rejected, so only files of WritePng's kind read
  // back.
  if (png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB || png_get_bit_depth(png, info) != 8) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  *width = png_get_image_width(png, info);
  *height = png_get_image_height(png, info);
  row.resize(static_cast<size_t>(*width) * 3);
  // The pixel buffer is sized width * height and zero-filled before rows are packed into it.
  pixels->assign(static_cast<size_t>(*width) * *height, 0);
  for (uint32_t y = 0; y < *height; ++y) {
    png_read_row(png, row.data(), nullptr);
    for (uint32_t x = 0; x < *width; ++x) {
      (*pixels)[static_cast<size_t>(y) * *width + x] =
          (static_cast<uint32_t>(row[3 * x]) << 16) | (static_cast<uint32_t>(row[3 * x + 1]) << 8) | row[3 * x + 2];
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace vboard
