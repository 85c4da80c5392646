// SHA-256 of a file, as lowercase hex: how the summary names the exact bytes
// an image ran from.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vboard {

std::string Sha256Hex(std::span<const uint8_t> bytes);
// Throws std::runtime_error when the file cannot be read.
std::string Sha256OfFile(const std::string& path);

}  // namespace vboard
