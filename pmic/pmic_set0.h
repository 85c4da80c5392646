// PMIC set of board type 0: a main device at 0x6E and an auxiliary device at
// 0x5E on I2C controller 6, reached through the unguarded primitives.
#pragma once

#include "pmic/pmic_operations.h"

extern const PmicOperations kPmicSet0;

// A conversion's start bit is read at most this many times, back to back,
// waiting for it to clear. One that never clears gives the time-out result,
// which lies outside the 10-bit range of a finished conversion.
constexpr UINT32 kPmicSet0ConversionPollLimit = 1000;
constexpr UINT16 kPmicSet0ConversionTimeoutResult = 0xFFFF;

// Settling time after each write of the fix-up and auxiliary sequences.
constexpr UINTN kPmicSet0SequenceDelayUs = 50;
// First value of the sideband register block written by Initialize.
constexpr UINT32 kPmicSet0SidebandBlockStart = 0xF5A00;

// A GPIO pad of the main device: two control registers and their values.
struct GpioPadEntry {
  const char* Name;
  UINT8 RegisterA;
  UINT8 RegisterB;
  UINT32 PadKind;  // not read by any handler
  UINT8 PadFlag;   // not read by any handler
  UINT8 ValueA;    // low 7 bits used
  UINT8 ValueB;    // low 5 bits used
};

constexpr UINTN kPmicSet0GpioPadCount = 4;
// ConfigureGpio programs the first three pads; the fourth stays as it is.
constexpr UINTN kPmicSet0ProgrammedGpioPads = 3;
extern const GpioPadEntry kPmicSet0GpioPads[kPmicSet0GpioPadCount];
