/*
 * Resets the platform by writing the prepare byte and then the cold byte to the reset-control
 * port.
 */
#include "hw/chip_addresses.h"
#include "hw/register_access.h"
#include "hw/sideband.h"

VOID PlatformReset() {
  WritePort8(kResetControlPort, kResetPrepareByte);
  WritePort8(kResetControlPort, kResetColdByte);
}
