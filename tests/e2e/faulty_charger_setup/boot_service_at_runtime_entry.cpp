// ChargerSetup with a classic runtime-driver mistake, for the Linux hand-off
// case only (never shipped): the shipped image behind an entry point that
// first registers a second address-change notification, one that tidies up
// after itself by closing its event through the boot services kept at load.
// The firmware signals the group inside SetVirtualAddressMap, after
// ExitBootServices, when the boot services are gone: the firmware has
// emptied its boot-services table, so the call jumps through a null entry
// while the operating system waits in SetVirtualAddressMap.
#include "efi/efi_guids.h"
#include "shell/driver_entry.h"

namespace {

EFI_BOOT_SERVICES* gKeptBootServices = nullptr;
EFI_EVENT gTidyEvent = nullptr;

VOID EFIAPI CloseEventAtRuntime(EFI_EVENT, VOID*) {
  // The mistake: a boot service called after ExitBootServices.
  gKeptBootServices->CloseEvent(gTidyEvent);
  gTidyEvent = nullptr;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI BootServiceAtRuntimeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

extern "C" EFI_STATUS EFIAPI BootServiceAtRuntimeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  gKeptBootServices = SystemTable->BootServices;
  gKeptBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CloseEventAtRuntime, nullptr,
                                   &kEfiEventGroupVirtualAddressChangeGuid, &gTidyEvent);
  return EfiDriverEntry(ImageHandle, SystemTable);
}
