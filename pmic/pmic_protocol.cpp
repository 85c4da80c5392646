/*
 * Publishes the PMIC operation table chosen at start-up, together with the protocol revision and
 * the board type, as a protocol interface on the image's own handle.
 */
#include "pmic/pmic_protocol.h"

#include "efi/efi_guids.h"
#include "pmic/module_state.h"
#include "pmic/pmic_select.h"
#include "shell/module_state.h"

EFI_STATUS InstallPmicProtocol(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*) {
  if (ActivePmicOperations == nullptr) return EFI_NOT_FOUND;
  gPmicProtocolInterface.Revision = kPmicProtocolRevision;
  gPmicProtocolInterface.BoardType = PmicBoardType;
  gPmicProtocolInterface.Operations = ActivePmicOperations;
  // InstallProtocolInterface takes the handle by pointer, so a local copy is passed and
  // ImageHandle itself is left as it was.
  EFI_HANDLE handle = ImageHandle;
  return gBootServices->InstallProtocolInterface(&handle, &kPmicProtocolGuid, EFI_NATIVE_INTERFACE,
                                                 &gPmicProtocolInterface);
}
