// What the gate, its timer notification and the charging screen share while
// the battery charges.
#pragma once

#include "efi/efi_types.h"

constexpr UINT8 kChargeDone = 0xFF;

// Pool record, zero-filled when the wait starts, released when it ends.
struct ChargeWaitContext {
  // 0, then kChargeDone once the notification found the charge at the
  // limit. Only the notification writes it; the screen polls it.
  volatile UINT8 Done;
  UINT8 Limit;  // a copy of the "Setup" limit
  EFI_EVENT TimerEvent;  // the periodic timer, cancelled by the notification, closed by the gate
};
