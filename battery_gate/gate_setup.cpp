#include "battery_gate/gate_setup.h"

#include "efi/efi_guids.h"
#include "efi/efi_system_table.h"
#include "shell/module_state.h"
#include "shell/pool.h"

ChargeGateSetup ReadChargeGateSetup() {
  ChargeGateSetup setup = {FALSE, 0};
  UINT8* buffer = static_cast<UINT8*>(AllocateBuffer(kSetupReadSize));
  if (buffer == nullptr) {
    return setup;
  }
  UINTN size = kSetupReadSize;
  const EFI_STATUS status = gRuntimeServices->GetVariable(u"Setup", &kSetupVariableGuid, nullptr, &size, buffer);
  // Bytes the firmware did not write are whatever the pool held: use none of them.
  if (!EFI_ERROR(status) && size > kSetupGateEnableOffset && size <= kSetupReadSize) {
    setup.Enabled = buffer[kSetupGateEnableOffset] == kChargeGateEnabled ? TRUE : FALSE;
    setup.Limit = buffer[kSetupChargeLimitOffset];
  }
  FreeBuffer(buffer);
  return setup;
}
