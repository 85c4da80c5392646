/*
 * Applies register-initialisation tables to a PMIC device. Each entry's register is read,
 * RegisterInitValue derives the new value from mode, mask and old value, and the register is
 * written only when that returns TRUE. Full and packed entries share one template. The guarded
 * variants take the bus guard once around the whole table rather than once per entry.
 */
#include "pmic/pmic_register_access.h"

namespace {

// One entry: its register is read whatever follows, also when the entry
// then changes nothing.
VOID ApplyInitEntry(PmicDevice Device, UINT8 Register, UINT32 Mode, UINT8 Mask, UINT8 Value) {
  const UINT8 old = PmicRead(Device, Register);
  UINT8 value = 0;
  if (RegisterInitValue(Mode, Mask, Value, old, &value)) PmicWrite(Device, Register, value);
}

// The full and the packed entry hold the same four fields.
template <typename Entry>
EFI_STATUS ApplyTable(PmicDevice Device, const Entry* Table, UINT32 Count) {
  for (UINT32 i = 0; i < Count; ++i) {
    const Entry& entry = Table[i];
    // Only the low byte of Register is used, and higher bits are dropped.
    ApplyInitEntry(Device, static_cast<UINT8>(entry.Register), entry.Mode, entry.Mask, entry.Value);
  }
  // Success is returned whatever the individual reads and writes did.
  return EFI_SUCCESS;
}

template <typename Entry>
EFI_STATUS ApplyTableGuarded(PmicDevice Device, const Entry* Table, UINT32 Count) {
  // One take and one release for the whole table, so the semaphore stays held across every read
  // and write of it.
  PmicTakeBusGuard();
  ApplyTable(Device, Table, Count);
  PmicReleaseBusGuard();
  return EFI_SUCCESS;
}

}  // namespace

BOOLEAN RegisterInitValue(UINT32 Mode, UINT8 Mask, UINT8 Value, UINT8 Old, UINT8* New) {
  // A zero mask or an unknown mode returns FALSE and leaves *New unwritten, so the caller skips
  // the write.
  if (Mask == 0) return FALSE;
  switch (Mode) {
    // Example: Mask 0x0F, Value 0x05, Old 0xA3 gives 0x05 | 0xA0 = 0xA5.
    case RegInitMerge:
      *New = static_cast<UINT8>((Value & Mask) | (Old & ~Mask));
      return TRUE;
    // Example: Old 0xF3, Mask 0x0F, Value 0x05 gives 0x03 & 0x05 = 0x01.
    case RegInitAnd:
      *New = static_cast<UINT8>(Old & Mask & Value);
      return TRUE;
    // Mask bits that are clear in Value leave the old bits as they are; this mode only sets bits.
    case RegInitOr:
      *New = static_cast<UINT8>(Old | (Mask & Value));
      return TRUE;
    // Value is ignored in this mode.
    case RegInitClear:
      *New = static_cast<UINT8>(Old & ~Mask);
      return TRUE;
    default:
      return FALSE;
  }
}

EFI_STATUS PmicApplyInitTable(PmicDevice Device, const RegisterInitEntry* Table, UINT32 Count) {
  return ApplyTable(Device, Table, Count);
}

EFI_STATUS PmicApplyInitTableGuarded(PmicDevice Device, const RegisterInitEntry* Table, UINT32 Count) {
  return ApplyTableGuarded(Device, Table, Count);
}

EFI_STATUS PmicApplyPackedTable(PmicDevice Device, const PackedInitEntry* Table, UINT32 Count) {
  return ApplyTable(Device, Table, Count);
}

EFI_STATUS PmicApplyPackedTableGuarded(PmicDevice Device, const PackedInitEntry* Table, UINT32 Count) {
  return ApplyTableGuarded(Device, Table, Count);
}
