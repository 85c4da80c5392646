/*
 * Opens the I2C bus protocol of one controller: it builds the controller's bus name, lists every
 * handle that publishes the protocol, opens the first whose device path ends in a matching
 * Expanded ACPI node, and frees the handle list.
 */
#include "battery_gate/i2c_bus_open.h"

#include "battery_gate/gate_messages.h"
#include "battery_gate/i2c_bus_device_path.h"
#include "battery_gate/i2c_bus_name.h"
#include "efi/efi_guids.h"
#include "print/console_print.h"
#include "shell/module_state.h"

EFI_STATUS OpenI2cBusOfController(UINT8 ControllerId, I2C_BUS_PROTOCOL** Bus) {
  *Bus = nullptr;
  CHAR8 name[kI2cBusNameBufferSize];
  BuildI2cBusName(ControllerId, name);

  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  EFI_STATUS status = gBootServices->LocateHandleBuffer(ByProtocol, &kI2cBusProtocolGuid, nullptr, &count, &handles);
  if (EFI_ERROR(status)) {
    ConsolePrint(kI2cBusNotLocatedMessage);
    return status;
  }

  // Stays EFI_NOT_FOUND unless a matching handle is tried, so a list without a match reports not
  // found.
  status = EFI_NOT_FOUND;
  for (UINTN i = 0; handles != nullptr && i < count; ++i) {
    if (MatchI2cBusDevicePath(handles[i], 0, name) == nullptr) {
      continue;
    }
    // The first match is the one; the protocol is never closed.
    VOID* interface = nullptr;
    status = gBootServices->OpenProtocol(handles[i], &kI2cBusProtocolGuid, &interface, nullptr, nullptr,
                                         EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    if (!EFI_ERROR(status)) {
      *Bus = static_cast<I2C_BUS_PROTOCOL*>(interface);
    }
    break;
  }
  if (handles != nullptr) {
    gBootServices->FreePool(handles);
  }

  // An OpenProtocol success that left the interface null still reports EFI_NOT_FOUND.
  if (*Bus == nullptr) {
    ConsolePrint(kI2cDeviceNotFoundMessage);
    return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}
