// The battery gate's two bytes of the platform's "Setup" variable.
#pragma once

#include "efi/efi_types.h"

// The variable is read with this size; only two bytes of it are used.
constexpr UINTN kSetupReadSize = 870;
constexpr UINTN kSetupChargeLimitOffset = 455;  // CriticalChargeLimit
constexpr UINTN kSetupGateEnableOffset = 456;   // ChargeGateEnable
constexpr UINT8 kChargeGateEnabled = 1;          // exactly 1 enables; any other value disables

struct ChargeGateSetup {
  BOOLEAN Enabled;
  UINT8 Limit;  // the minimum state of charge for booting
};

// Reads "Setup". The gate decides on defined bytes only: when the buffer
// cannot be allocated, the variable cannot be read (absent, larger than the
// read size, any other error) or it is too short to hold both bytes, the
// gate counts as disabled.
ChargeGateSetup ReadChargeGateSetup();
