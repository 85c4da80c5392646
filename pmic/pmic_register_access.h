// Register primitives of the PMIC sets: one byte of one device register per
// I2C transfer. The unguarded pair goes straight to the transfer layer; the
// guarded pair holds the shared-bus semaphore around the access on steppings
// that arbitrate controller 6.
#pragma once

#include "efi/efi_system_table.h"
#include "pmic/pmic_operations.h"

// A device the primitives are bound to.
struct PmicDevice {
  UINT8 Controller;
  UINT8 Address;
};

// What a failed read gives: callers that test bits see them all set.
constexpr UINT8 kPmicFailedReadValue = 0xFF;

UINT8 PmicRead(PmicDevice Device, UINT8 Register);
// The transfer's status.
EFI_STATUS PmicWrite(PmicDevice Device, UINT8 Register, UINT8 Value);

// Guard rule: on steppings above 1 the semaphore is taken before the access
// and released after it. A semaphore that is never granted resets the
// platform; the access and the release still follow, while the reset takes
// effect. On steppings 0 and 1 nothing is taken here (the transfer layer
// decides on its own).
VOID PmicTakeBusGuard();
VOID PmicReleaseBusGuard();

UINT8 PmicReadGuarded(PmicDevice Device, UINT8 Register);
// EFI_SUCCESS whatever the transfer returned.
EFI_STATUS PmicWriteGuarded(PmicDevice Device, UINT8 Register, UINT8 Value);

// The register-initialisation applier: every entry reads its register, then
// writes the changed value unless the mask is 0 or the mode unknown. Write
// statuses are dropped; EFI_SUCCESS. The guarded form holds the semaphore
// once around the whole table (also for a count of 0).
EFI_STATUS PmicApplyInitTable(PmicDevice Device, const RegisterInitEntry* Table, UINT32 Count);
EFI_STATUS PmicApplyInitTableGuarded(PmicDevice Device, const RegisterInitEntry* Table, UINT32 Count);

// The sets' own init tables: the fields of a RegisterInitEntry in four
// bytes instead of twelve (their registers, modes, masks and values all fit
// a byte). Applied entry for entry as above.
struct PackedInitEntry {
  UINT8 Register;
  UINT8 Mode;
  UINT8 Mask;
  UINT8 Value;
};
static_assert(sizeof(PackedInitEntry) == 4, "four bytes an entry");

EFI_STATUS PmicApplyPackedTable(PmicDevice Device, const PackedInitEntry* Table, UINT32 Count);
EFI_STATUS PmicApplyPackedTableGuarded(PmicDevice Device, const PackedInitEntry* Table, UINT32 Count);

// The new register value an entry asks for, given the old one; FALSE when
// the entry writes nothing (mask 0, unknown mode).
BOOLEAN RegisterInitValue(UINT32 Mode, UINT8 Mask, UINT8 Value, UINT8 Old, UINT8* New);
