// The work of BatteryGate: hold the boot while the battery is below the
// limit the "Setup" variable sets, or ask for a charger and shut down.
#pragma once

#include "efi/efi_system_table.h"

// Always EFI_SUCCESS when it returns. Outcomes: gate disabled (or "Setup"
// unreadable), charge at or above the limit, wait for the charge (then the
// boot goes on), or shutdown when no charger is present.
EFI_STATUS CheckBatteryCharge(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
