#include "vboard/firmware/i2c_bus_model.h"

#include "vboard/firmware/firmware.h"

namespace vboard {

void Firmware::InstallI2cBusProtocols() {}

}  // namespace vboard
