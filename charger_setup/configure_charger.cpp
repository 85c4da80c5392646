#include "charger_setup/configure_charger.h"

EFI_STATUS ConfigureChargerWork(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_SUCCESS; }
