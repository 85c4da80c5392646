/*
 * Prepares one I2C controller for use and leaves its chosen register base in I2cControllerTable.
 * The function-disable register is checked first, so a disabled controller is never touched. A
 * function that reads all ones in configuration takes its window from the controller-address area,
 * found by locating its protocol. A present function either keeps the BARs earlier firmware set,
 * when memory decoding is on, or has the table's windows written and decoding and bus mastering
 * enabled.
 */
#include "efi/efi_guids.h"
#include "hw/i2c_controller.h"
#include "hw/i2c_registers.h"
#include "hw/register_access.h"
#include "shell/firmware_tables.h"
#include "shell/module_state.h"

namespace {

BOOLEAN I2cControllerDisabled(UINT8 Controller) {
  const UINT32 block = ReadMmio32(kFunctionDisablePointerRegister) & kFunctionDisableBlockMask;
  const UINT32 disabled = ReadMmio32(block + kFunctionDisableOffset);
  return (disabled & (1u << (kI2cDisableFirstBit + Controller))) != 0;
}

// A function hidden from configuration: the window comes from the
// controller-address area, or the table's stays.
VOID AdoptAreaWindow(UINT8 Controller, I2cControllerRow& Row) {
  CONTROLLER_ADDRESS_PROTOCOL* protocol = nullptr;
  if (EFI_ERROR(gBootServices->LocateProtocol(&kControllerAddressProtocolGuid, nullptr,
                                              reinterpret_cast<VOID**>(&protocol))) ||
      protocol == nullptr || protocol->Area == nullptr) {
    return;
  }
  // Controller is already limited to 0..6 by PrepareI2cController, the only caller. An area entry
  // whose low 32 bits are 0 leaves the table's window.
  const UINT32 base = static_cast<UINT32>(ReadUnaligned64(protocol->Area + kI2cAreaOffsets[Controller]));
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
  // Both branches reach this line, so the window-setup register is written in the adopted or the
  // programmed window.
  WriteMmio32(row.RegisterBase + kI2cWindowSetup, kI2cWindowSetupValue);
  return EFI_SUCCESS;
}
