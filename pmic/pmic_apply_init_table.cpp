#include "pmic/pmic_register_access.h"

BOOLEAN RegisterInitValue(const RegisterInitEntry& Entry, UINT8 Old, UINT8* New) {
  if (Entry.Mask == 0) return FALSE;
  switch (Entry.Mode) {
    case RegInitMerge:
      *New = static_cast<UINT8>((Entry.Value & Entry.Mask) | (Old & ~Entry.Mask));
      return TRUE;
    case RegInitAnd:
      *New = static_cast<UINT8>(Old & Entry.Mask & Entry.Value);
      return TRUE;
    case RegInitOr:
      *New = static_cast<UINT8>(Old | (Entry.Mask & Entry.Value));
      return TRUE;
    case RegInitClear:
      *New = static_cast<UINT8>(Old & ~Entry.Mask);
      return TRUE;
    default:
      return FALSE;
  }
}

EFI_STATUS PmicApplyInitTable(PmicDevice Device, const RegisterInitEntry* Table, UINT32 Count) {
  for (UINT32 i = 0; i < Count; ++i) {
    const RegisterInitEntry& entry = Table[i];
    const UINT8 reg = static_cast<UINT8>(entry.Register);
    // Every entry reads its register, also one that then changes nothing.
    const UINT8 old = PmicRead(Device, reg);
    UINT8 value = 0;
    if (RegisterInitValue(entry, old, &value)) PmicWrite(Device, reg, value);
  }
  return EFI_SUCCESS;
}

EFI_STATUS PmicApplyInitTableGuarded(PmicDevice Device, const RegisterInitEntry* Table, UINT32 Count) {
  PmicTakeBusGuard();
  PmicApplyInitTable(Device, Table, Count);
  PmicReleaseBusGuard();
  return EFI_SUCCESS;
}
