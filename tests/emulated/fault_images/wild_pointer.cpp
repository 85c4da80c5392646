// A driver that reads through a pointer nothing is mapped at: the board
// must end the run with an image fault naming this function.
#include "efi/efi_system_table.h"

extern "C" EFI_STATUS EFIAPI WildPointerEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*);

// Out of line, so the fault lands in a function of its own in the map.
__attribute__((noinline)) UINT32 ReadThroughWildPointer(UINTN Address);
__attribute__((noinline)) UINT32 ReadThroughWildPointer(UINTN Address) {
  return *reinterpret_cast<volatile UINT32*>(Address);
}

extern "C" EFI_STATUS EFIAPI WildPointerEntry(EFI_HANDLE, EFI_SYSTEM_TABLE* SystemTable) {
  // Far above every user-space mapping of the host, and not a chip window.
  const UINTN wild = 0x0000700000000000ULL + (SystemTable->Hdr.Revision & 0xF0);
  return ReadThroughWildPointer(wild) == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
