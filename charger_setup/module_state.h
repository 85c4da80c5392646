// ChargerSetup's module state, all null at load: what the runtime support
// keeps for the switch to virtual addresses and for its tear-down.
#pragma once

#include "efi/efi_system_table.h"

struct RuntimeSupportState {
  // Interfaces of the configuration-database protocols, in the order they
  // are located, stored and converted.
  VOID* PcdAccess;
  VOID* Pcd;
  VOID* PcdAccessInfo;
  VOID* GetPcdInfo;
  VOID* SmmSystemTable;          // set only in SMM
  EFI_EVENT AddressChangeEvent;  // created only outside SMM for a runtime-code image
};

extern RuntimeSupportState gRuntimeSupport;

// Puts the state above back to its value at load, as a fresh image has it.
VOID ResetChargerSetupState();
