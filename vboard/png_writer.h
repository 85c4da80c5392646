// Framebuffer pictures as PNG files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vboard {

// Pixels are 0x00RRGGBB, row by row. Returns false when the file cannot be written.
bool WritePng(const std::string& path, const uint32_t* pixels, uint32_t width, uint32_t height);
// Reads a PNG written by WritePng (8-bit RGB); false on any error.
bool ReadPng(const std::string& path, std::vector<uint32_t>* pixels, uint32_t* width, uint32_t* height);

}  // namespace vboard
