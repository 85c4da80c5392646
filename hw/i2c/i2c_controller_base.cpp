/*
 * Finds an I2C controller's current register base, preferring the controller-address area reached
 * through a located protocol over PCI configuration. ReadI2cAreaBase does the area read that this
 * file and controller preparation both use.
 */
#include "efi/efi_guids.h"
#include "hw/i2c/i2c_controller.h"
#include "hw/i2c/i2c_registers.h"
#include "hw/module_state.h"
#include "hw/register_access.h"
#include "shell/firmware_tables.h"
#include "shell/module_state.h"

BOOLEAN ReadI2cAreaBase(UINT8 Controller, UINT64* Base) {
  CONTROLLER_ADDRESS_PROTOCOL* protocol = nullptr;
  if (EFI_ERROR(gBootServices->LocateProtocol(&kControllerAddressProtocolGuid, nullptr,
                                              reinterpret_cast<VOID**>(&protocol))) ||
      protocol == nullptr || protocol->Area == nullptr) {
    return FALSE;
  }
  *Base = ReadUnaligned64(protocol->Area + I2cAreaOffset(Controller));
  return TRUE;
}

UINT64 GetI2cControllerBase(UINT8 Controller) {
  if (Controller >= kI2cControllerCount) return 0;
  UINT64 fromArea = 0;
  if (!ReadI2cAreaBase(Controller, &fromArea)) return 0;
  if (fromArea != 0) return fromArea;

  // Reached only when the area exists but gives 0 for this controller. The row is updated in
  // place. When the function is absent or not decoding memory, the table's window is returned
  // unchanged.
  I2cControllerRow& row = I2cControllerTable[Controller];
  const UINTN config = I2cControllerConfigAddress(row);
  if (ReadMmio32(config + kPciIdentityOffset) != kPciFunctionAbsent &&
      (ReadMmio32(config + kPciCommandOffset) & kPciCommandMemorySpace) != 0) {
    row.RegisterBase = ReadMmio32(config + kPciBar0Offset);
    row.SecondBase = ReadMmio32(config + kPciBar1Offset);
  }
  return row.RegisterBase;
}
