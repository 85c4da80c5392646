/*
 * Holds the image-wide firmware table pointers and the HOB list pointer as globals that are null
 * at load. The two Keep steps fill the table pointers from the system table, and ResetShellState
 * nulls all five again.
 */
#include "shell/module_state.h"

constinit EFI_HANDLE gImageHandle = nullptr;
constinit EFI_SYSTEM_TABLE* gSystemTable = nullptr;
constinit EFI_BOOT_SERVICES* gBootServices = nullptr;
constinit EFI_RUNTIME_SERVICES* gRuntimeServices = nullptr;
constinit VOID* HobList = nullptr;

EFI_STATUS KeepBootServicesTables(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  gImageHandle = ImageHandle;
  gSystemTable = SystemTable;
  gBootServices = SystemTable->BootServices;
  return EFI_SUCCESS;
}

// The image handle is ignored, so this step only records the runtime services pointer. It must be
// given the same system table as KeepBootServicesTables.
EFI_STATUS KeepRuntimeServicesTable(EFI_HANDLE, EFI_SYSTEM_TABLE* SystemTable) {
  gRuntimeServices = SystemTable->RuntimeServices;
  return EFI_SUCCESS;
}

VOID ResetShellState() {
  gImageHandle = nullptr;
  gSystemTable = nullptr;
  gBootServices = nullptr;
  gRuntimeServices = nullptr;
  HobList = nullptr;
}
