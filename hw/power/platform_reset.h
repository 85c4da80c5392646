// The platform reset through the chip's reset-control port.
#pragma once

#include "efi/efi_types.h"

// These two bytes, written back to back to kResetControlPort (hw/chip_addresses.h), reset the platform.
constexpr UINT8 kResetPrepareByte = 0x02;
constexpr UINT8 kResetColdByte = 0x0E;

// Returns at once; the platform resets shortly after.
VOID PlatformReset();
