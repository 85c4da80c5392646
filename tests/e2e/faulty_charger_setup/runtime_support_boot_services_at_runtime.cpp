// ChargerSetup's runtime support with a classic runtime-driver mistake, for
// the Linux hand-off case only (never shipped): the address-change
// notification tidies up after itself by closing its event through the boot
// services it kept at load. The firmware signals the group inside
// SetVirtualAddressMap, after ExitBootServices, when the boot services are
// gone: the firmware has emptied its boot-services table, so the call jumps
// through a null entry while the operating system waits in
// SetVirtualAddressMap. Everything else is the shipped runtime support.
#include "charger_setup/runtime_support.h"

#include "charger_setup/module_state.h"
#include "efi/efi_guids.h"
#include "efi/efi_protocols.h"
#include "shell/module_state.h"

namespace {

struct RuntimeInterface {
  const EFI_GUID* Guid;
  VOID** Field;
};

constexpr RuntimeInterface kRuntimeInterfaces[kRuntimeInterfaceCount] = {
    {&kPcdAccessProtocolGuid, &gRuntimeSupport.PcdAccess},
    {&kEfiPcdProtocolGuid, &gRuntimeSupport.Pcd},
    {&kPcdAccessInfoProtocolGuid, &gRuntimeSupport.PcdAccessInfo},
    {&kEfiGetPcdInfoProtocolGuid, &gRuntimeSupport.GetPcdInfo},
};

BOOLEAN LoadedAsRuntimeCode(EFI_HANDLE ImageHandle) {
  VOID* interface = nullptr;
  if (EFI_ERROR(gBootServices->HandleProtocol(ImageHandle, &kEfiLoadedImageProtocolGuid, &interface)) ||
      interface == nullptr) {
    return FALSE;
  }
  return static_cast<const EFI_LOADED_IMAGE_PROTOCOL*>(interface)->ImageCodeType == EfiRuntimeServicesCode;
}

}  // namespace

EFI_STATUS InitRuntimeSupport(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*) {
  for (const RuntimeInterface& entry : kRuntimeInterfaces) {
    gBootServices->LocateProtocol(entry.Guid, nullptr, entry.Field);
  }
  BOOLEAN inSmm = FALSE;
  EFI_SMM_BASE2_PROTOCOL* smmBase = nullptr;
  if (gBootServices->LocateProtocol(&kEfiSmmBase2ProtocolGuid, nullptr, reinterpret_cast<VOID**>(&smmBase)) ==
          EFI_SUCCESS &&
      smmBase != nullptr) {
    smmBase->InSmm(smmBase, &inSmm);
  }
  if (inSmm) return smmBase->GetSmstLocation(smmBase, &gRuntimeSupport.SmmSystemTable);
  if (!LoadedAsRuntimeCode(ImageHandle)) return EFI_SUCCESS;
  return gBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RuntimeAddressChangeNotify, nullptr,
                                      &kEfiEventGroupVirtualAddressChangeGuid, &gRuntimeSupport.AddressChangeEvent);
}

VOID EFIAPI RuntimeAddressChangeNotify(EFI_EVENT, VOID*) {
  for (const RuntimeInterface& entry : kRuntimeInterfaces) {
    gRuntimeServices->ConvertPointer(0, entry.Field);
  }
  // The mistake: a boot service called after ExitBootServices.
  gBootServices->CloseEvent(gRuntimeSupport.AddressChangeEvent);
  gRuntimeSupport.AddressChangeEvent = nullptr;
}

EFI_STATUS CloseRuntimeSupport(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*) {
  if (gRuntimeSupport.SmmSystemTable != nullptr) return EFI_SUCCESS;
  if (LoadedAsRuntimeCode(ImageHandle) && gRuntimeSupport.AddressChangeEvent != nullptr) {
    gBootServices->CloseEvent(gRuntimeSupport.AddressChangeEvent);
    gRuntimeSupport.AddressChangeEvent = nullptr;
  }
  return EFI_SUCCESS;
}
