// The hardware layer's module state, one set per image: the time base, the
// I2C controller table and what the transfers remember between calls. Each
// holds its load value until a start-up step or a transfer changes it.
#pragma once

#include "hw/i2c/i2c_controller.h"

// TSC ticks per second; 0 until InitTimeBase has run, never changed afterwards.
extern UINT64 TscFrequency;

// One row per controller, starting with the fixed windows (I2cControllerDefaultRow);
// the set-up replaces RegisterBase and SecondBase in place by the windows it finds.
extern I2cControllerRow I2cControllerTable[kI2cControllerCount];

// The word the transfer set-up writes to the control register; SetI2cBusSpeed chooses it.
extern UINT16 I2cControlWord;
constexpr UINT16 kI2cControlWordAtLoad = 0x61;

// Register window of the controller last set up; 0 at load, so the first
// transfer always performs a full set-up.
extern UINT64 ActiveControllerBase;

// Bit 8 of sideband port 4 register 0x104, read on first use and kept:
// non-zero means controller-6 transfers hold the bus semaphore.
extern UINT32 SemaphoreModeCache;
constexpr UINT32 kSemaphoreModeUnknown = 0xFFFFFFFF;

// Puts every global above back to its value at load, as a fresh image has it.
VOID ResetHwState();
