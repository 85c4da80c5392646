// The power-control sequences the PMIC sets run: bits of sideband port 4
// registers 6 and 7 and of the memory-mapped power-management register.
#pragma once

#include "efi/efi_status.h"

constexpr UINT32 kPowerControlRegisterA = 0x06;
constexpr UINT32 kPowerControlRegisterB = 0x07;
constexpr UINT32 kPowerControlSetA = 1u << 26;
constexpr UINT32 kPowerControlClearA = 1u << 27;
constexpr UINT32 kPowerControlSetB = 0x100;

// Memory-mapped power-management register; bits 1 and 2 are set by the power-control sequences.
constexpr UINTN kPowerManagementControlRegister = 0xFED030BC;

EFI_STATUS SetPowerControlBits();
// Does nothing on steppings 0 and 1.
EFI_STATUS SetPowerControlBitsStepped();
