#include "battery_gate/check_battery_charge.h"

EFI_STATUS CheckBatteryCharge(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_SUCCESS; }
