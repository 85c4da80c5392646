// An image file's bytes, read in one piece.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vboard {

// Throws std::runtime_error "cannot read image PATH" when it cannot be read.
std::vector<uint8_t> ReadImageFile(const std::string& path);

}  // namespace vboard
