// A driver holding an instruction the virtual board cannot honour (it
// turns interrupts off): the board must refuse it at load, naming the
// instruction and its offset.
#include "efi/efi_system_table.h"

extern "C" EFI_STATUS EFIAPI RefusedInstructionEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*);

extern "C" EFI_STATUS EFIAPI RefusedInstructionEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  __asm__ __volatile__("cli" ::: "memory");
  return EFI_SUCCESS;
}
