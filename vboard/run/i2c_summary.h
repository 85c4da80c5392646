// A one-line account of an image's I2C register accesses, for the runner's
// human output: "ChargerSetup: read 2/7 reg 0x4A identity valid = 0x01, reg
// 0x4B identity code = 0xAD; wrote 6/0x34 reg 0x35 charger setting 1 = 0x08,
// reg 0x33 charger setting 2 = 0xEA" (registers as `vboard show` writes them).
#pragma once

#include <string>
#include <vector>

#include "vboard/trace/trace.h"

namespace vboard {

// The accesses between the image's image_start and the next image_start (or
// the end); empty when it made none.
std::string SummarizeI2cAccesses(const std::vector<Json>& events, const std::string& image);

}  // namespace vboard
