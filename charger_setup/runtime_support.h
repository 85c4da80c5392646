// ChargerSetup stays resident as a runtime driver: it keeps the interfaces
// of the four configuration-database protocols and converts them when the
// operating system switches the firmware to virtual addresses. In SMM it
// keeps the SMM system table instead and registers nothing.
#pragma once

#include "efi/efi_system_table.h"

constexpr UINTN kRuntimeInterfaceCount = 4;

// Start-up step; the shell ignores its status.
EFI_STATUS InitRuntimeSupport(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
VOID EFIAPI RuntimeAddressChangeNotify(EFI_EVENT Event, VOID* Context);
// Tear-down step: closes the address-change event; always EFI_SUCCESS.
EFI_STATUS CloseRuntimeSupport(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
