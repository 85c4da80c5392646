#include "shell/module_state.h"

EFI_HANDLE gImageHandle = nullptr;
EFI_SYSTEM_TABLE* gSystemTable = nullptr;
EFI_BOOT_SERVICES* gBootServices = nullptr;
EFI_RUNTIME_SERVICES* gRuntimeServices = nullptr;

EFI_STATUS KeepBootServicesTables(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  gImageHandle = ImageHandle;
  gSystemTable = SystemTable;
  gBootServices = SystemTable->BootServices;
  return EFI_SUCCESS;
}

EFI_STATUS KeepRuntimeServicesTable(EFI_HANDLE, EFI_SYSTEM_TABLE* SystemTable) {
  gRuntimeServices = SystemTable->RuntimeServices;
  return EFI_SUCCESS;
}
