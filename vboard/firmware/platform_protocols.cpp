#include "vboard/firmware/platform_protocols.h"

#include "vboard/firmware/firmware.h"

namespace vboard {

void Firmware::InstallPlatformProtocols() {}

}  // namespace vboard
