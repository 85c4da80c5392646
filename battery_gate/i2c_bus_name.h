// The name under which the I2C bus producer publishes a controller: the
// CIDSTR of the Expanded ACPI node that ends the instance's device path.
#pragma once

#include "efi/efi_types.h"

constexpr UINTN kI2cBusNameBufferSize = 24;
// Build-time naming option: append "\400K" to the name. Off on this platform.
constexpr UINT8 kI2cBusName400kSuffix = 0;

// "I2C0", the controller digit, "\SFFFF" (and "\400K" with the option on),
// NUL-terminated, into Name (kI2cBusNameBufferSize bytes). ControllerId must
// be 0 to 6. For controller 0: "I2C00\SFFFF".
VOID BuildI2cBusName(UINT8 ControllerId, CHAR8* Name);
