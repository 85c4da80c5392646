/*
 * Wraps boot-services pool allocation so that every failure reads as a null pointer. Every call
 * goes through gBootServices, so KeepBootServicesTables must have run before any of these helpers
 * is used.
 */
#include "shell/pool.h"

#include "efi/efi_system_table.h"
#include "shell/module_state.h"

VOID* AllocateBuffer(UINTN Size) {
  VOID* buffer = nullptr;
  if (EFI_ERROR(gBootServices->AllocatePool(EfiBootServicesData, Size, &buffer))) {
    return nullptr;
  }
  return buffer;
}

VOID* AllocateZeroBuffer(UINTN Size) {
  VOID* buffer = AllocateBuffer(Size);
  if (buffer == nullptr) {
    return nullptr;
  }
  // Whole 8-byte words first, then the remaining bytes.
  UINT64* words = static_cast<UINT64*>(buffer);
  for (UINTN i = 0; i < Size / 8; ++i) {
    words[i] = 0;
  }
  // The tail starts at Size rounded down to a multiple of 8. For Size 13, one word clears bytes 0
  // to 7 and the tail loop clears bytes 8 to 12.
  UINT8* tail = static_cast<UINT8*>(buffer) + (Size & ~UINTN{7});
  for (UINTN i = 0; i < Size % 8; ++i) {
    tail[i] = 0;
  }
  return buffer;
}

EFI_STATUS FreeBuffer(VOID* Buffer) {
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return gBootServices->FreePool(Buffer);
}
