/*
 * Power-control sequences: both variants set bit 26 and clear bit 27 of sideband register A, then
 * set bits of the memory-mapped power-management register. The stepped variant also sets bit 8 of
 * register B.
 */
#include "hw/power/power_control.h"

#include "hw/message_bus/sideband_access.h"
#include "hw/register_access.h"
#include "hw/soc_stepping.h"

namespace {

VOID SetPowerControlA() {
  const UINT32 value = SidebandRead(kSidebandPort, kPowerControlRegisterA);
  SidebandWrite(kSidebandPort, kPowerControlRegisterA, (value & ~kPowerControlClearA) | kPowerControlSetA);
}

}  // namespace

EFI_STATUS SetPowerControlBits() {
  SetPowerControlA();
  // Mask 0xFFFFFFF9 clears bits 1 and 2, and OR 0x6 sets them again, so both end at 1 and all
  // other bits are kept.
  AndOrMmio32(kPowerManagementControlRegister, 0xFFFFFFF9, 0x6);
  return EFI_SUCCESS;
}

EFI_STATUS SetPowerControlBitsStepped() {
  // The stepping is compared as a signed number, and a decode of 0 or 1 returns success without
  // touching any register.
  if (static_cast<INT32>(GetSocStepping()) <= kLastSteppingWithoutSemaphore) return EFI_SUCCESS;
  SetPowerControlA();
  SidebandWrite(kSidebandPort, kPowerControlRegisterB,
                SidebandRead(kSidebandPort, kPowerControlRegisterB) | kPowerControlSetB);
  // Only bit 1 is set here; bit 2 keeps its current value.
  AndOrMmio32(kPowerManagementControlRegister, 0xFFFFFFFD, 0x2);
  return EFI_SUCCESS;
}
