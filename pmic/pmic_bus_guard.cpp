/*
 * Wraps single PMIC register accesses in the bus semaphore on steppings above
 * kLastSteppingWithoutSemaphore. On earlier steppings the guard does nothing, and a semaphore
 * time-out resets the platform.
 */
#include "hw/message_bus/bus_semaphore.h"
#include "hw/power/platform_reset.h"
#include "hw/soc_stepping.h"
#include "pmic/pmic_register_access.h"

namespace {

// GetSocStepping reads the revision register afresh, so every take and every release reads it
// again.
BOOLEAN SteppingArbitratesBus() {
  return static_cast<INT32>(GetSocStepping()) > kLastSteppingWithoutSemaphore;
}

}  // namespace

VOID PmicTakeBusGuard() {
  if (!SteppingArbitratesBus()) return;
  // Only the time-out status triggers the reset; any other status from the acquire goes on to the
  // access.
  if (AcquireBusSemaphore() == kSemaphoreTimeoutStatus) PlatformReset();
}

VOID PmicReleaseBusGuard() {
  if (SteppingArbitratesBus()) ReleaseBusSemaphore();
}

UINT8 PmicReadGuarded(PmicDevice Device, UINT8 Register) {
  PmicTakeBusGuard();
  const UINT8 value = PmicRead(Device, Register);
  PmicReleaseBusGuard();
  return value;
}

EFI_STATUS PmicWriteGuarded(PmicDevice Device, UINT8 Register, UINT8 Value) {
  PmicTakeBusGuard();
  PmicWrite(Device, Register, Value);
  PmicReleaseBusGuard();
  return EFI_SUCCESS;
}
