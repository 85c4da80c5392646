// Small pieces of data the board sets describe their registers with.
#pragma once

#include "efi/efi_types.h"
#include "pmic/pmic_operations.h"
#include "pmic/pmic_register_access.h"

// A register and the value written to it.
struct RegisterValue {
  UINT8 Register;
  UINT8 Value;
};

// A register bit and the common flag it stands for.
struct FlagBit {
  UINT8 Bit;
  UINT8 Flag;
};

// The common flags of every bit of Value that Bits names.
template <UINTN N>
constexpr UINT8 TranslateFlags(UINT8 Value, const FlagBit (&Bits)[N]) {
  UINT8 flags = 0;
  for (const FlagBit& bit : Bits) {
    if ((Value & bit.Bit) != 0) flags = static_cast<UINT8>(flags | bit.Flag);
  }
  return flags;
}

// Entries of an init table, as the appliers count them.
template <UINTN N>
constexpr UINT32 CountOf(const PackedInitEntry (&)[N]) {
  return static_cast<UINT32>(N);
}
