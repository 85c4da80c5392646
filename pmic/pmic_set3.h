// PMIC set of board type 3: seven devices on I2C controller 6 reached by
// direct one-byte transfers, most of them followed by a settling delay. The
// initialisation depends on the board variant of the platform-information
// record.
#pragma once

#include "pmic/pmic_operations.h"

extern const PmicOperations kPmicSet3;

// Initialize without a platform-information record runs the set-up that
// every variant shares, as for a variant other than these.
constexpr UINT8 kPmicSet3VariantWithIndirectSettings = 8;
constexpr UINT8 kPmicSet3FirstVariantWithExtraWrites = 9;
constexpr UINT8 kPmicSet3LastVariantWithExtraWrites = 10;

// ReadConversionA asks for a conversion at most this many times; without
// one it computes from zero bytes and gives 0.
constexpr UINT32 kPmicSet3ConversionTries = 10;
constexpr UINTN kPmicSet3ConversionDelayUs = 2000;
// The status register reads this when a conversion is ready.
constexpr UINT8 kPmicSet3ConversionReady = 0x02;
