#include "pmic/pmic_protocol.h"

#include "efi/efi_guids.h"
#include "pmic/pmic_select.h"
#include "shell/module_state.h"

constinit PmicProtocol PmicProtocolInterface = {};

EFI_STATUS InstallPmicProtocol(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*) {
  if (ActivePmicOperations == nullptr) return EFI_NOT_FOUND;
  PmicProtocolInterface.Revision = kPmicProtocolRevision;
  PmicProtocolInterface.BoardType = PmicBoardType;
  PmicProtocolInterface.Operations = ActivePmicOperations;
  EFI_HANDLE handle = ImageHandle;
  return gBootServices->InstallProtocolInterface(&handle, &kPmicProtocolGuid, EFI_NATIVE_INTERFACE,
                                                 &PmicProtocolInterface);
}
