#include "pmic/pmic_register_access.h"

#include "hw/i2c/i2c_transfer.h"

UINT8 PmicRead(PmicDevice Device, UINT8 Register) {
  UINT8 value = 0;
  // Warnings count as failures too: only a clean transfer hands its byte back.
  if (SocI2cRead(Device.Controller, Device.Address, Register, 1, &value) != EFI_SUCCESS) return kPmicFailedReadValue;
  return value;
}

EFI_STATUS PmicWrite(PmicDevice Device, UINT8 Register, UINT8 Value) {
  return SocI2cWrite(Device.Controller, Device.Address, Register, 1, &Value);
}
