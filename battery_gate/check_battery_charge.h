// The work of BatteryGate: hold the boot while the battery is below the limit.
#pragma once

#include "efi/efi_system_table.h"

EFI_STATUS CheckBatteryCharge(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
