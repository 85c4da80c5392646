// Finds and opens the I2C bus protocol instance of one controller.
#pragma once

#include "efi/i2c_bus_protocol.h"

// The interface of the first instance, in the firmware's handle order, whose
// device path carries the controller's bus name with CID 0. Prints the
// failure's message and returns: LocateHandleBuffer's status when no
// instance is published, OpenProtocol's when the matching instance cannot be
// opened, EFI_NOT_FOUND when none matches. ControllerId must be 0 to 6.
EFI_STATUS OpenI2cBusOfController(UINT8 ControllerId, I2C_BUS_PROTOCOL** Bus);
