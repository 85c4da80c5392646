#include "hw/i2c/i2c_controller.h"
#include "hw/i2c/i2c_registers.h"
#include "hw/i2c/i2c_transfer.h"
#include "hw/module_state.h"
#include "hw/register_access.h"
#include "hw/time/time_base.h"

namespace {

// Writes the enable register, then polls the enable status: read at once,
// and again after each wait, for at most kI2cEnablePollLimit waits.
EFI_STATUS SwitchActiveController(UINT32 On) {
  const UINT64 base = ActiveControllerBase;
  WriteMmio32(base + kI2cEnable, On);
  for (UINT32 waits = 0;; ++waits) {
    if ((ReadMmio32(base + kI2cEnableStatus) & kI2cEnableStatusOn) == On) return EFI_SUCCESS;
    if (waits == kI2cEnablePollLimit) return kI2cEnableTimeoutStatus;
    DelayMicroseconds(kI2cEnablePollIntervalUs);
  }
}

}  // namespace

EFI_STATUS EnableI2cController() { return SwitchActiveController(1); }

EFI_STATUS DisableI2cController() { return SwitchActiveController(0); }
