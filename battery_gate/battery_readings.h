// State of charge and charger status from the fuel gauge, as the gate and
// its charging screen read them. A read that fails gives 0.
#pragma once

#include "efi/efi_types.h"

// The fuel gauge: device 0x78 behind I2C controller 0.
constexpr UINT8 kFuelGaugeController = 0;
constexpr UINT8 kFuelGaugeAddress = 0x78;
constexpr UINT8 kStateOfChargeOffset = 44;  // u16, little-endian
constexpr UINT8 kChargerStatusOffset = 46;  // bits 7:6 of the first byte
constexpr UINT8 kChargerStatusShift = 6;
constexpr UINT8 kNoCharger = 0;             // 1, 2 and 3 all mean a charger is present

UINT16 ReadStateOfCharge();
UINT8 ReadChargerStatus();
