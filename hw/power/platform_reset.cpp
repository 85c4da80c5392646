/*
 * Writes the prepare byte, then the cold byte, to the reset-control port to reset the platform.
 */
#include "hw/power/platform_reset.h"

#include "hw/chip_addresses.h"
#include "hw/register_access.h"

VOID PlatformReset() {
  WritePort8(kResetControlPort, kResetPrepareByte);
  WritePort8(kResetControlPort, kResetColdByte);
}
