#include "pmic/pmic_register_access.h"

namespace {

// One entry: its register is read whatever follows, also when the entry
// then changes nothing.
VOID ApplyInitEntry(PmicDevice Device, UINT8 Register, UINT32 Mode, UINT8 Mask, UINT8 Value) {
  const UINT8 old = PmicRead(Device, Register);
  UINT8 value = 0;
  if (RegisterInitValue(Mode, Mask, Value, old, &value)) PmicWrite(Device, Register, value);
}

}  // namespace

BOOLEAN RegisterInitValue(UINT32 Mode, UINT8 Mask, UINT8 Value, UINT8 Old, UINT8* New) {
  if (Mask == 0) return FALSE;
  switch (Mode) {
    case RegInitMerge:
      *New = static_cast<UINT8>((Value & Mask) | (Old & ~Mask));
      return TRUE;
    case RegInitAnd:
      *New = static_cast<UINT8>(Old & Mask & Value);
      return TRUE;
    case RegInitOr:
      *New = static_cast<UINT8>(Old | (Mask & Value));
      return TRUE;
    case RegInitClear:
      *New = static_cast<UINT8>(Old & ~Mask);
      return TRUE;
    default:
      return FALSE;
  }
}

EFI_STATUS PmicApplyInitTable(PmicDevice Device, const RegisterInitEntry* Table, UINT32 Count) {
  for (UINT32 i = 0; i < Count; ++i) {
    const RegisterInitEntry& entry = Table[i];
    ApplyInitEntry(Device, static_cast<UINT8>(entry.Register), entry.Mode, entry.Mask, entry.Value);
  }
  return EFI_SUCCESS;
}

EFI_STATUS PmicApplyInitTableGuarded(PmicDevice Device, const RegisterInitEntry* Table, UINT32 Count) {
  PmicTakeBusGuard();
  PmicApplyInitTable(Device, Table, Count);
  PmicReleaseBusGuard();
  return EFI_SUCCESS;
}

EFI_STATUS PmicApplyPackedTable(PmicDevice Device, const PackedInitEntry* Table, UINT32 Count) {
  for (UINT32 i = 0; i < Count; ++i) {
    const PackedInitEntry& entry = Table[i];
    ApplyInitEntry(Device, entry.Register, entry.Mode, entry.Mask, entry.Value);
  }
  return EFI_SUCCESS;
}

EFI_STATUS PmicApplyPackedTableGuarded(PmicDevice Device, const PackedInitEntry* Table, UINT32 Count) {
  PmicTakeBusGuard();
  PmicApplyPackedTable(Device, Table, Count);
  PmicReleaseBusGuard();
  return EFI_SUCCESS;
}
