// A driver whose recursion runs deeper than any firmware stack (256 frames
// of 2 KiB): the board must end the run with an image fault (stack
// overrun) naming the recursing function.
#include "efi/efi_system_table.h"

extern "C" EFI_STATUS EFIAPI StackOverrunEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*);

__attribute__((noinline)) UINTN RecurseDeep(volatile UINT8* Previous);
__attribute__((noinline)) UINTN RecurseDeep(volatile UINT8* Previous) {
  volatile UINT8 frame[2048];
  frame[1] = 0;
  frame[0] = static_cast<UINT8>(Previous != nullptr ? Previous[0] + 1 : 1);
  if (frame[0] == 0) return 0;
  return RecurseDeep(frame) + frame[1];
}

extern "C" EFI_STATUS EFIAPI StackOverrunEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return RecurseDeep(nullptr) == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
