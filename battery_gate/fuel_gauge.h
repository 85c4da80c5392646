// The fuel gauge through the I2C bus protocol another firmware driver
// publishes: one combined transaction (write register 0, read the 90-byte
// register block) on the instance whose device path names the controller.
#pragma once

#include "efi/efi_system_table.h"

constexpr UINT32 kFuelGaugeBlockSize = 90;  // the device's registers 0 to 89
constexpr UINT8 kFuelGaugeWriteLength = 1;
constexpr UINT8 kI2cBusControllerCount = 7;  // controllers 0 to 6
constexpr UINT32 kI2cBusRequestParameter = 1000;

// The transaction as the path records it before building the request packet.
struct I2cBusCommand {
  UINT8 ControllerId;
  UINT16 DeviceAddress;
  UINT32 ReadLength;
  UINT8 WriteLength;
};

// Out[0] and Out[1] receive block[Offset] and block[Offset + 1], only on
// success and only for an Offset of 88 or less: an Offset of 89 or more would
// reach past the block, and Out is left as the caller filled it. Length is
// not consulted; exactly two bytes are stored. Each failure prints its
// message and returns an error status. Keeps no state between calls.
EFI_STATUS FuelGaugeRead(UINT8 ControllerId, UINT8 DeviceAddress, UINT8 Offset, UINTN Length, UINT8* Out);
