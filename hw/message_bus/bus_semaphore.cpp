/*
 * Drives the port-4 bus semaphore with read-modify-write sideband accesses, so bits other than
 * grant and request are kept. Acquire raises the request and polls for the grant. Release clears
 * only the grant. Withdraw clears both.
 */
#include "hw/message_bus/bus_semaphore.h"

#include "hw/message_bus/sideband_access.h"
#include "hw/time/time_base.h"

EFI_STATUS AcquireBusSemaphore() {
  SidebandWrite(kSidebandPort, kSemaphoreRegister, SidebandRead(kSidebandPort, kSemaphoreRegister) | kSemaphoreRequest);
  UINT32 value = 0;
  // 3000 polls 10 µs apart give about 30 ms before giving up.
  for (UINT32 polls = 1;; ++polls) {
    DelayMicroseconds(kSemaphorePollIntervalUs);
    value = SidebandRead(kSidebandPort, kSemaphoreRegister);
    // The last reading is not tested: it is handed back below.
    if (polls == kSemaphorePollLimit) break;
    if ((value & kSemaphoreOwned) != 0) return EFI_SUCCESS;
  }
  // The grant bit is cleared from the last reading and the request is left set. SocI2cTransfer
  // then withdraws the request.
  SidebandWrite(kSidebandPort, kSemaphoreRegister, value & ~kSemaphoreOwned);
  SidebandRead(kSidebandPort, kSemaphoreRegister);
  return kSemaphoreTimeoutStatus;
}

EFI_STATUS ReleaseBusSemaphore() {
  SidebandWrite(kSidebandPort, kSemaphoreRegister, SidebandRead(kSidebandPort, kSemaphoreRegister) & ~kSemaphoreOwned);
  return EFI_SUCCESS;
}

VOID WithdrawBusSemaphoreRequest() {
  SidebandWrite(kSidebandPort, kSemaphoreRegister,
                SidebandRead(kSidebandPort, kSemaphoreRegister) & ~(kSemaphoreOwned | kSemaphoreRequest));
}
