/*
 * Programs the sideband port 4 register block. The semaphore-mode register gets StartValue, or 0
 * when the policy-flag protocol is found with a non-zero flag byte, and each later register up to
 * the block's last gets 0.
 */
#include "efi/efi_guids.h"
#include "hw/message_bus/bus_semaphore.h"
#include "hw/message_bus/sideband_access.h"
#include "shell/module_state.h"

VOID InitSidebandRegisterBlock(UINT32 StartValue) {
  VOID* policy = nullptr;
  UINT32 first = StartValue;
  if (!EFI_ERROR(gBootServices->LocateProtocol(&kPolicyFlagProtocolGuid, nullptr, &policy)) && policy != nullptr &&
      static_cast<const UINT8*>(policy)[kPolicyFlagOffset] != 0) {
    first = 0;
  }
  SidebandWrite(kSidebandPort, kSemaphoreModeRegister, first);
  for (UINT32 reg = kSemaphoreModeRegister + 1; reg <= kSidebandBlockLastRegister; ++reg) {
    SidebandWrite(kSidebandPort, reg, 0);
  }
}
