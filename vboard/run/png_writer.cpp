#include "vboard/run/png_writer.h"

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace vboard {
namespace {
struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
}  // namespace

namespace {

constexpr size_t kMaxPaletteColors = 256;

// The picture's colours when there are few enough for an indexed PNG.
// Screens are runs of a handful of colours, so most pixels equal the one
// before them and the table is searched only where the colour changes.
class Palette {
 public:
  bool Collect(const uint32_t* pixels, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      if (i != 0 && pixels[i] == pixels[i - 1]) continue;
      if (Find(pixels[i]) == colors_.size()) {
        if (colors_.size() == kMaxPaletteColors) return false;
        colors_.push_back(pixels[i]);
      }
    }
    return true;
  }
  size_t Find(uint32_t color) const {
    size_t i = 0;
    while (i < colors_.size() && colors_[i] != color) ++i;
    return i;
  }
  int BitDepth() const { return colors_.size() <= 2 ? 1 : colors_.size() <= 4 ? 2 : colors_.size() <= 16 ? 4 : 8; }
  std::vector<png_color> Entries() const {
    std::vector<png_color> out;
    for (uint32_t c : colors_) {
      out.push_back({static_cast<png_byte>(c >> 16), static_cast<png_byte>(c >> 8), static_cast<png_byte>(c)});
    }
    return out;
  }

 private:
  std::vector<uint32_t> colors_;
};

// One row as indices of BitDepth bits, the leftmost pixel in the high bits.
void PackIndexedRow(const Palette& palette, int bit_depth, const uint32_t* source, uint32_t width, png_byte* out,
                    size_t row_bytes) {
  std::memset(out, 0, row_bytes);
  size_t index = 0;
  for (uint32_t x = 0; x < width; ++x) {
    if (x == 0 || source[x] != source[x - 1]) index = palette.Find(source[x]);
    const size_t bit = static_cast<size_t>(x) * bit_depth;
    out[bit / 8] |= static_cast<png_byte>(index << (8 - bit_depth - bit % 8));
  }
}

void PackRgbRow(const uint32_t* source, uint32_t width, png_byte* out) {
  for (uint32_t x = 0; x < width; ++x, out += 3) {
    out[0] = static_cast<png_byte>(source[x] >> 16);
    out[1] = static_cast<png_byte>(source[x] >> 8);
    out[2] = static_cast<png_byte>(source[x]);
  }
}

// How the picture is stored: indexed with the fewest bits its colours need,
// or 8-bit RGB. Kept in one object, out of the way of the encoder's longjmp.
struct PngLayout {
  PngLayout(const uint32_t* pixels, uint32_t width, uint32_t height)
      : indexed(palette.Collect(pixels, static_cast<size_t>(width) * height)),
        bit_depth(indexed ? palette.BitDepth() : 8),
        row_bytes(indexed ? (static_cast<size_t>(width) * bit_depth + 7) / 8 : static_cast<size_t>(width) * 3),
        entries(palette.Entries()) {}
  Palette palette;
  bool indexed;
  int bit_depth;
  size_t row_bytes;
  std::vector<png_color> entries;
};

}  // namespace

bool WritePng(const std::string& path, const uint32_t* pixels, uint32_t width, uint32_t height) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  // A screen of few colours is written indexed: a quarter to a twenty-fourth
  // of the bytes to compress, which is where the time of a PNG goes.
  const PngLayout layout(pixels, width, height);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  std::vector<png_byte> row(layout.row_bytes);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, file.get());
  // Screens are flat fills: no row filter and run-length coding keep a
  // picture cheap, which matters when a charge wait writes one a second for
  // many simulated minutes.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_strategy(png, Z_RLE);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, width, height, layout.bit_depth,
               layout.indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (layout.indexed) png_set_PLTE(png, info, layout.entries.data(), static_cast<int>(layout.entries.size()));
  png_write_info(png, info);
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t* source = pixels + static_cast<size_t>(y) * width;
    // A row like the one above it is already converted.
    if (y == 0 || std::memcmp(source, source - width, width * sizeof(uint32_t)) != 0) {
      if (layout.indexed) PackIndexedRow(layout.palette, layout.bit_depth, source, width, row.data(), layout.row_bytes);
      else PackRgbRow(source, width, row.data());
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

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
  // Indexed pictures come back as 8-bit RGB too.
  if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  png_read_update_info(png, info);
  if (png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB || png_get_bit_depth(png, info) != 8) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  *width = png_get_image_width(png, info);
  *height = png_get_image_height(png, info);
  row.resize(static_cast<size_t>(*width) * 3);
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
