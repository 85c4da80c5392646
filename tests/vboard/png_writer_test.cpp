// Screen pictures as PNG files: every picture reads back pixel for pixel,
// and pictures of few colours are written indexed with the fewest bits.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "vboard/run/png_writer.h"
#include "tests/support/temp_dir.h"

namespace {

// Colour type and bit depth from the file's header chunk.
std::pair<int, int> HeaderOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char header[26] = {};
  in.read(header, sizeof(header));
  return {header[25], header[24]};
}

TEST(PngWriter, PicturesReadBackWithTheFewestBitsTheirColoursNeed) {
  const std::string dir = testing_support::MakeTempDir("vboard-png");
  struct Case {
    uint32_t colors;
    int color_type;  // 3: indexed, 2: RGB
    int bit_depth;
  };
  const Case cases[] = {{1, 3, 1}, {2, 3, 1}, {3, 3, 2}, {4, 3, 2}, {5, 3, 4}, {16, 3, 4},
                        {17, 3, 8}, {256, 3, 8}, {257, 2, 8}, {5000, 2, 8}};
  // An odd width, so indexed rows end inside a byte.
  constexpr uint32_t kWidth = 37;
  constexpr uint32_t kHeight = 150;
  for (const Case& c : cases) {
    std::vector<uint32_t> pixels(kWidth * kHeight);
    for (size_t i = 0; i < pixels.size(); ++i) {
      // Runs of three pixels, so the colour changes mid-row and some rows repeat.
      const uint32_t n = static_cast<uint32_t>((i / 3) % c.colors);
      pixels[i] = (n * 0x9E3779u) & 0xFFFFFF;
    }
    const std::string path = dir + "/" + std::to_string(c.colors) + ".png";
    ASSERT_TRUE(vboard::WritePng(path, pixels.data(), kWidth, kHeight));
    EXPECT_EQ(HeaderOf(path), std::make_pair(c.color_type, c.bit_depth)) << c.colors << " colours";
    std::vector<uint32_t> back;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(vboard::ReadPng(path, &back, &width, &height)) << c.colors;
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kHeight);
    EXPECT_EQ(back, pixels) << c.colors << " colours";
  }
}

}  // namespace
