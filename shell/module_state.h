// Per-image module state: the firmware table pointers every part calls
// through. Written by the first start-up steps, read afterwards.
#pragma once

#include "efi/efi_system_table.h"

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE* gSystemTable;
extern EFI_BOOT_SERVICES* gBootServices;
extern EFI_RUNTIME_SERVICES* gRuntimeServices;

// Start-up steps that keep the table pointers.
EFI_STATUS KeepBootServicesTables(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS KeepRuntimeServicesTable(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
