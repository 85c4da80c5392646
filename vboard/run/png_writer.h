// Framebuffer pictures as PNG files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vboard {

// Pixels are 0x00RRGGBB, row by row; a picture of at most 256 colours is
// written indexed. Returns false when the file cannot be written.
bool WritePng(const std::string& path, const uint32_t* pixels, uint32_t width, uint32_t height);
// Reads a PNG written by WritePng (8-bit RGB, or indexed for pictures of at
// most 256 colours) into 0x00RRGGBB pixels; false on any error.
bool ReadPng(const std::string& path, std::vector<uint32_t>* pixels, uint32_t* width, uint32_t* height);

}  // namespace vboard
