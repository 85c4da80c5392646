// The wait for charge: a periodic timer re-reads the state of charge while
// the charging screen holds the boot.
#pragma once

#include "battery_gate/charge_wait_context.h"
#include "efi/efi_system_table.h"

constexpr UINTN kGateStallMicroseconds = 10000000;    // 10 s after each console message
constexpr UINT64 kChargeTimerPeriod100ns = 20000000;  // the timer's 2 s period

// Prints the wait message, stalls 10 s and holds the boot until the
// notification finds the charge at Limit. The wait has no other end: an
// unplugged charger does not end it. When the wait cannot be set up (no
// context, no timer) or the screen returns early (no graphics output), it
// returns at once and the boot goes on. The timer is closed and the context
// released on every way out.
VOID WaitForCharge(UINT8 Limit);

// The timer's notification, at TPL_CALLBACK: at or above the limit it
// cancels its timer, then sets Done. The gate closes the timer afterwards.
VOID EFIAPI ChargeTimerNotify(EFI_EVENT Event, VOID* Context);
