// The driver shell's module state, one set per image: the firmware table
// pointers every part calls through and the HOB list. Written by the first
// start-up steps, read afterwards.
#pragma once

#include "efi/efi_system_table.h"

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE* gSystemTable;
extern EFI_BOOT_SERVICES* gBootServices;
extern EFI_RUNTIME_SERVICES* gRuntimeServices;
// First HOB of the list; null until LocateHobList found it, null for good without a list.
extern VOID* HobList;

// Start-up steps that keep the table pointers.
EFI_STATUS KeepBootServicesTables(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS KeepRuntimeServicesTable(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// Puts every global above back to its value at load, as a fresh image has it.
VOID ResetShellState();
