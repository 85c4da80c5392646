#include "hw/i2c/i2c_transfer.h"
#include "hw/message_bus/bus_semaphore.h"
#include "hw/message_bus/sideband_access.h"
#include "hw/module_state.h"

namespace {

EFI_STATUS SocI2cTransfer(BOOLEAN Read, UINT8 Controller, UINT8 DeviceAddress, UINT8 Register, UINTN Length,
                          UINT8* Buffer) {
  if (Buffer == nullptr && Length != 0) return EFI_INVALID_PARAMETER;

  if (SemaphoreModeCache == kSemaphoreModeUnknown) {
    SemaphoreModeCache = SidebandRead(kSidebandPort, kSemaphoreModeRegister) & kSemaphoreInUse;
  }
  BOOLEAN tookSemaphore = FALSE;
  // An outer holder (a PMIC primitive) already owns it: neither take nor release.
  if (SemaphoreModeCache != 0 && Controller == kSharedI2cController &&
      (SidebandRead(kSidebandPort, kSemaphoreRegister) & kSemaphoreOwned) == 0) {
    if (AcquireBusSemaphore() != EFI_SUCCESS) {
      // The other bus master keeps the bus: make no transfer, and leave no
      // request behind that could be granted to nobody later.
      WithdrawBusSemaphoreRequest();
      return kI2cSemaphoreTimeoutStatus;
    }
    tookSemaphore = TRUE;
  }

  const UINT8 registerByte = Register;
  EFI_STATUS status = I2cWriteBytes(Controller, DeviceAddress, 1, &registerByte, TRUE, FALSE);
  if (!EFI_ERROR(status)) {
    status = Read ? I2cReadBytes(Controller, DeviceAddress, Length, Buffer, TRUE, TRUE)
                  : I2cWriteBytes(Controller, DeviceAddress, Length, Buffer, FALSE, TRUE);
  }
  if (tookSemaphore) ReleaseBusSemaphore();
  return status;
}

}  // namespace

EFI_STATUS SocI2cRead(UINT8 Controller, UINT8 DeviceAddress, UINT8 Register, UINTN Length, UINT8* Buffer) {
  return SocI2cTransfer(TRUE, Controller, DeviceAddress, Register, Length, Buffer);
}

EFI_STATUS SocI2cWrite(UINT8 Controller, UINT8 DeviceAddress, UINT8 Register, UINTN Length, UINT8* Buffer) {
  return SocI2cTransfer(FALSE, Controller, DeviceAddress, Register, Length, Buffer);
}
