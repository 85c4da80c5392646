// The chip's revision, decoded into a stepping number 0 to 32.
#pragma once

#include "efi/efi_types.h"

// Steppings above this one arbitrate I2C controller 6 with the bus semaphore.
constexpr INT32 kLastSteppingWithoutSemaphore = 1;

// Read afresh from the revision register on every call.
UINT32 GetSocStepping();
// The decode itself, for a revision byte.
UINT32 DecodeSocStepping(UINT8 Revision);
