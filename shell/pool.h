// Pool helpers: boot-services data, a failed allocation is a null pointer.
#pragma once

#include "efi/efi_types.h"

VOID* AllocateBuffer(UINTN Size);
// As AllocateBuffer, then the whole block cleared.
VOID* AllocateZeroBuffer(UINTN Size);
// Returns FreePool's status; a null pointer never reaches the firmware and
// gives EFI_INVALID_PARAMETER, as FreePool itself would.
EFI_STATUS FreeBuffer(VOID* Buffer);
