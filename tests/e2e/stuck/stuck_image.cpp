// A driver that never returns from its entry point. The end-to-end script
// boots it to prove that a hung image fails the run within its time-out.
#include "efi/efi_system_table.h"

// The image's entry point, named to the linker.
extern "C" EFI_STATUS EFIAPI StuckEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*);

extern "C" EFI_STATUS EFIAPI StuckEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  for (;;) {
    __asm__ __volatile__("pause" ::: "memory");
  }
}
