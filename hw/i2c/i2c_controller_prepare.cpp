/*
 * Makes one I2C controller usable before its registers are touched, and leaves the chosen
 * RegisterBase in I2cControllerTable for SelectI2cTarget. A controller whose function-disable bit
 * is set is left alone. A function hidden from configuration takes its window from the
 * controller-address area. A present function either keeps the BARs that earlier firmware set,
 * when memory decoding is already on, or gets the table's windows written with decoding and bus
 * mastering turned on.
 */
#include "hw/i2c/i2c_controller.h"
#include "hw/i2c/i2c_registers.h"
#include "hw/module_state.h"
#include "hw/register_access.h"

namespace {

BOOLEAN I2cControllerDisabled(UINT8 Controller) {
  const UINT32 block = ReadMmio32(kFunctionDisablePointerRegister) & kFunctionDisableBlockMask;
  const UINT32 disabled = ReadMmio32(block + kFunctionDisableOffset);
  // Controller 0 is bit 25 and controller 6 is bit 31, so all seven fit in the 32-bit word.
  return (disabled & (1u << (kI2cDisableFirstBit + Controller))) != 0;
}

// A function hidden from configuration: the window comes from the
// controller-address area, or the table's stays.
VOID AdoptAreaWindow(UINT8 Controller, I2cControllerRow& Row) {
  UINT64 fromArea = 0;
  if (!ReadI2cAreaBase(Controller, &fromArea)) return;
  // Only the low 32 bits of the area entry are kept.
  const UINT32 base = static_cast<UINT32>(fromArea);
  if (base != 0) Row.RegisterBase = base;
}

}  // namespace

EFI_STATUS PrepareI2cController(UINT8 Controller) {
  if (Controller >= kI2cControllerCount) return EFI_INVALID_PARAMETER;
  if (I2cControllerDisabled(Controller)) return EFI_NOT_READY;

  I2cControllerRow& row = I2cControllerTable[Controller];
  const UINTN config = I2cControllerConfigAddress(row);
  if (ReadMmio32(config + kPciIdentityOffset) == kPciFunctionAbsent) {
    AdoptAreaWindow(Controller, row);
    return EFI_SUCCESS;
  }
  if ((ReadMmio32(config + kPciCommandOffset) & kPciCommandMemorySpace) != 0) {
    // Earlier firmware set the function up: use its windows as they read.
    row.RegisterBase = ReadMmio32(config + kPciBar0Offset);
    row.SecondBase = ReadMmio32(config + kPciBar1Offset);
  } else {
    WriteMmio32(config + kPciBar0Offset, static_cast<UINT32>(row.RegisterBase & kPciBarAddressMask));
    WriteMmio32(config + kPciBar1Offset, static_cast<UINT32>(row.SecondBase & kPciBarAddressMask));
    OrMmio32(config + kPciCommandOffset, kPciCommandMemorySpace | kPciCommandBusMaster);
  }
  WriteMmio32(row.RegisterBase + kI2cWindowSetup, kI2cWindowSetupValue);
  return EFI_SUCCESS;
}
