// A one-line account of an image's I2C register accesses, for the runner's
// human output: "ChargerSetup: read 2/7 reg 74 = 1, reg 75 = 173; wrote
// 6/0x34 reg 53 = 0x08, reg 51 = 0xEA".
#pragma once

#include <string>
#include <vector>

#include "vboard/trace.h"

namespace vboard {

// The accesses between the image's image_start and the next image_start (or
// the end); empty when it made none.
std::string SummarizeI2cAccesses(const std::vector<Json>& events, const std::string& image);

}  // namespace vboard
