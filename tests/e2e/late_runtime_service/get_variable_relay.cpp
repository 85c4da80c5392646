// A runtime driver that offers a runtime service of its own: it relays
// GetVariable to the firmware's, and converts every pointer it keeps at the
// switch to virtual addresses, as a correct runtime driver does. Used only by
// the Linux hand-off tests, to show what loading a runtime driver from the
// shell means: OVMF describes the image's pages to the operating system as
// non-executable (its memory-attributes table is fixed before the shell runs),
// so the operating system's first GetVariable after the switch faults in
// this code.
#include "efi/efi_guids.h"
#include "efi/efi_system_table.h"

namespace {

EFI_RUNTIME_SERVICES* gRuntime = nullptr;
decltype(EFI_RUNTIME_SERVICES::GetVariable) gFirmwareGetVariable = nullptr;
EFI_EVENT gAddressChangeEvent = nullptr;

EFI_STATUS EFIAPI RelayGetVariable(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32* Attributes,
                                   UINTN* DataSize, VOID* Data) {
  return gFirmwareGetVariable(VariableName, VendorGuid, Attributes, DataSize, Data);
}

VOID EFIAPI ConvertRelayPointers(EFI_EVENT, VOID*) {
  // The runtime-services pointer last: the calls go through it.
  gRuntime->ConvertPointer(0, reinterpret_cast<VOID**>(&gFirmwareGetVariable));
  gRuntime->ConvertPointer(0, reinterpret_cast<VOID**>(&gRuntime));
}

}  // namespace

// The image's entry point, named to the linker.
extern "C" EFI_STATUS EFIAPI GetVariableRelayEntry(EFI_HANDLE, EFI_SYSTEM_TABLE* SystemTable);

extern "C" EFI_STATUS EFIAPI GetVariableRelayEntry(EFI_HANDLE, EFI_SYSTEM_TABLE* SystemTable) {
  EFI_BOOT_SERVICES* boot = SystemTable->BootServices;
  const EFI_STATUS status = boot->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, ConvertRelayPointers, nullptr,
                                                &kEfiEventGroupVirtualAddressChangeGuid, &gAddressChangeEvent);
  if (EFI_ERROR(status)) return status;
  gRuntime = SystemTable->RuntimeServices;
  gFirmwareGetVariable = gRuntime->GetVariable;
  gRuntime->GetVariable = RelayGetVariable;
  gRuntime->Hdr.CRC32 = 0;
  boot->CalculateCrc32(gRuntime, gRuntime->Hdr.HeaderSize, &gRuntime->Hdr.CRC32);
  return EFI_SUCCESS;
}
