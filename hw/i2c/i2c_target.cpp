#include "hw/i2c/i2c_controller.h"
#include "hw/i2c/i2c_registers.h"
#include "hw/i2c/i2c_transfer.h"
#include "hw/module_state.h"
#include "hw/register_access.h"
#include "hw/time/time_base.h"

namespace {

// Read at once, then after each busy reading wait; give up after the limit.
EFI_STATUS WaitForIdle(UINT64 Base) {
  for (UINT32 waits = 0;; ++waits) {
    if ((ReadMmio32(Base + kI2cStatus) & kI2cStatusBusy) == 0) return EFI_SUCCESS;
    if (waits == kI2cIdlePollLimit) return kI2cIdleTimeoutStatus;
    DelayMicroseconds(kI2cIdlePollIntervalUs);
  }
}

}  // namespace

EFI_STATUS SelectI2cTarget(UINT8 Controller, UINT16 Address) {
  if (Address > kI2cMaxAddress || Controller >= kI2cControllerCount) return EFI_INVALID_PARAMETER;
  const UINT32 target = I2cTargetValue(Address);
  I2cControllerRow& row = I2cControllerTable[Controller];

  if (ActiveControllerBase == row.RegisterBase) {
    WriteMmio32(ActiveControllerBase + kI2cTarget, target);
    const UINT32 current = static_cast<UINT32>(GetI2cControllerBase(Controller));
    if (current == 0 || current == ActiveControllerBase) return EFI_SUCCESS;
    // The window has moved: set the controller up again.
  }

  const EFI_STATUS prepared = PrepareI2cController(Controller);
  if (EFI_ERROR(prepared)) return prepared;
  // Recorded before the idle wait: a controller that stays busy is not set
  // up again by the next transfer to it.
  ActiveControllerBase = static_cast<UINT32>(row.RegisterBase);
  const UINT64 base = ActiveControllerBase;
  const EFI_STATUS idle = WaitForIdle(base);
  if (EFI_ERROR(idle)) return idle;

  DisableI2cController();
  SetI2cBusSpeed(kI2cSetupBusSpeedHz);
  WriteMmio32(base + kI2cInterruptMask, 0);
  WriteMmio32(base + kI2cTarget, target);
  WriteMmio32(base + kI2cReceiveThreshold, 0);
  WriteMmio32(base + kI2cTransmitThreshold, 0);
  WriteMmio32(base + kI2cControl, I2cControlWord);
  EnableI2cController();
  ReadMmio32(base + kI2cClearAbort);
  return EFI_SUCCESS;
}
