#include "vboard/chip/i2c_controller_model.h"

#include "vboard/chip/chip.h"

namespace vboard {

void Chip::InstallI2cControllers() {}

}  // namespace vboard
