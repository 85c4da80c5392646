// The image entry point the firmware calls.
#pragma once

#include "efi/efi_system_table.h"

#if defined(_WIN32) || defined(__MINGW32__)
#define IMAGE_EXPORT
#else
#define IMAGE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" IMAGE_EXPORT EFI_STATUS EFIAPI EfiDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
