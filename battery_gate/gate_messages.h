// Console texts of the battery gate, its charging screen and its fuel-gauge
// path, printed through ConsolePrint (%d: a decimal number, %r: a status).
#pragma once

#include "efi/efi_types.h"

// This text and the next each take the limit first, then the charge read from the gauge, as
// decimal numbers.
inline constexpr const CHAR16* kChargeAboveLimitMessage =
    u"\nBattery charge is above critical. Limit is %d. Current Battery Charge is %d.\n";
inline constexpr const CHAR16* kChargeBelowLimitMessage =
    u"\nBattery charge is below critical. Limit is %d. Current Battery Charge is %d.\n";
// Its %d is the limit; a 10 s stall follows before the timer is set up.
inline constexpr const CHAR16* kWaitForChargeMessage = u"\nPlease wait while Battery is Charged to minimum limit of %d\n";
inline constexpr const CHAR16* kPlugInChargerMessage = u"\nPlease plugin the charger and power the system.\n";
// Printed when the console-out handle has no graphics output; the charging screen then returns and
// the boot goes on.
inline constexpr const CHAR16* kNoGraphicsOutputMessage = u"\nGOP could not be located!\n";

inline constexpr const CHAR16* kFuelGaugeNoResourceMessage = u"\nFailed to allocate resource for parsing command.\n";
inline constexpr const CHAR16* kFuelGaugeBadControllerMessage = u"\nInvalid controller ID. aborting...\n";
inline constexpr const CHAR16* kI2cBusNotLocatedMessage = u"\nFailed to locate i2c bus protocol.\n";
inline constexpr const CHAR16* kI2cDeviceNotFoundMessage = u"\nError -- I2C device not found.\n";
// Printed only for EFI_DEVICE_ERROR from the bus request; any other error takes the next text with
// its status.
inline constexpr const CHAR16* kI2cDeviceUnsupportedMessage = u"\nERROR - This platform does not support this device!\r\n";
inline constexpr const CHAR16* kI2cRequestErrorMessage = u"\nERROR - I2C synchronous request error, Status: %r\r\n";
