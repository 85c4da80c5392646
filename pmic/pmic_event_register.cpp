/*
 * Reads or acknowledges a PMIC event register at TPL_HIGH_LEVEL, with each access also under the
 * bus guard, and restores the previous TPL before returning.
 */
#include "pmic/pmic_event_register.h"

#include "shell/module_state.h"

EFI_STATUS PmicPeekEvents(PmicDevice Device, UINT8 Register, UINT8 EventBits, UINT64* Events) {
  *Events = 0;
  const EFI_TPL old = gBootServices->RaiseTPL(TPL_HIGH_LEVEL);
  const UINT8 value = PmicReadGuarded(Device, Register);
  gBootServices->RestoreTPL(old);
  // Example: EventBits 0x0C and a value of 0x14 give *Events 0x14, the whole byte and not just the
  // masked bits.
  if ((value & EventBits) != 0) *Events = value;
  return EFI_SUCCESS;
}

UINT8 PmicAcknowledgeEvents(PmicDevice Device, UINT8 Register) {
  const EFI_TPL old = gBootServices->RaiseTPL(TPL_HIGH_LEVEL);
  const UINT8 value = PmicReadGuarded(Device, Register);
  // The read and the write take and release the guard separately; only the raised TPL keeps them
  // together.
  PmicWriteGuarded(Device, Register, value);
  gBootServices->RestoreTPL(old);
  return value;
}
