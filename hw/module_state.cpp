/*
 * Defines the hardware layer's globals with their load values. ResetHwState writes the same values
 * back and rebuilds each controller row from I2cControllerDefaultRow, so the initialisers and the
 * reset must change together.
 */
#include "hw/module_state.h"

constinit UINT64 TscFrequency = 0;

constinit I2cControllerRow I2cControllerTable[kI2cControllerCount] = {
    I2cControllerDefaultRow(0), I2cControllerDefaultRow(1), I2cControllerDefaultRow(2),
    I2cControllerDefaultRow(3), I2cControllerDefaultRow(4), I2cControllerDefaultRow(5),
    I2cControllerDefaultRow(6),
};
// Adding a controller needs a new default row above and a new count in this check.
static_assert(kI2cControllerCount == 7, "one default row per controller above");

constinit UINT16 I2cControlWord = kI2cControlWordAtLoad;
constinit UINT64 ActiveControllerBase = 0;
constinit UINT32 SemaphoreModeCache = kSemaphoreModeUnknown;

VOID ResetHwState() {
  TscFrequency = 0;
  for (UINT8 n = 0; n < kI2cControllerCount; ++n) I2cControllerTable[n] = I2cControllerDefaultRow(n);
  I2cControlWord = kI2cControlWordAtLoad;
  ActiveControllerBase = 0;
  SemaphoreModeCache = kSemaphoreModeUnknown;
}
