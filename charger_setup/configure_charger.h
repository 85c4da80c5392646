// The work of ChargerSetup: program the charger by the identity code.
#pragma once

#include "efi/efi_system_table.h"

EFI_STATUS ConfigureChargerWork(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
