#include "vboard/chip/sideband_model.h"

#include "vboard/chip/chip.h"

namespace vboard {

void Chip::InstallSideband() {}

}  // namespace vboard
