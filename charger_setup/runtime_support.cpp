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

// The image's code type, when the loaded-image protocol tells it.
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
  // A protocol that is not there leaves its field as LocateProtocol set it.
  for (const RuntimeInterface& entry : kRuntimeInterfaces) {
    gBootServices->LocateProtocol(entry.Guid, nullptr, entry.Field);
  }

  BOOLEAN inSmm = FALSE;
  EFI_SMM_BASE2_PROTOCOL* smmBase = nullptr;
  // Only an exact EFI_SUCCESS counts; a warning means outside SMM.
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
  // A null field stays null: the firmware refuses to convert it.
  for (const RuntimeInterface& entry : kRuntimeInterfaces) {
    gRuntimeServices->ConvertPointer(0, entry.Field);
  }
}

EFI_STATUS CloseRuntimeSupport(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*) {
  if (gRuntimeSupport.SmmSystemTable != nullptr) return EFI_SUCCESS;
  // No event was created when CreateEventEx failed: there is nothing to close.
  if (LoadedAsRuntimeCode(ImageHandle) && gRuntimeSupport.AddressChangeEvent != nullptr) {
    gBootServices->CloseEvent(gRuntimeSupport.AddressChangeEvent);
    gRuntimeSupport.AddressChangeEvent = nullptr;
  }
  return EFI_SUCCESS;
}
