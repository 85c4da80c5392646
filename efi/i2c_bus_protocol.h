// The I2C bus protocol another platform driver publishes: one synchronous
// request function at offset 0 of the interface, taking a packet whose
// layout is fixed by that producer.
#pragma once

#include "efi/efi_types.h"

struct I2cBusRequestPacket {
  UINT32 WriteLength;
  UINT32 ReadLength;
  UINT8* WriteBuffer;  // NULL when WriteLength is 0
  UINT8* ReadBuffer;   // NULL when ReadLength is 0
  UINT32 Parameter;
  UINT32 Unused;       // never written by the requester
};
static_assert(offsetof(I2cBusRequestPacket, WriteBuffer) == 8, "packet layout");
static_assert(offsetof(I2cBusRequestPacket, ReadBuffer) == 16, "packet layout");
static_assert(offsetof(I2cBusRequestPacket, Parameter) == 24, "packet layout");
static_assert(sizeof(I2cBusRequestPacket) == 32, "packet layout");

struct I2C_BUS_PROTOCOL;
typedef EFI_STATUS(EFIAPI* I2C_BUS_SUBMIT_REQUEST)(I2C_BUS_PROTOCOL* This, UINTN AddressWord, UINTN Zero,
                                                   I2cBusRequestPacket* Packet, VOID* Reserved);

struct I2C_BUS_PROTOCOL {
  I2C_BUS_SUBMIT_REQUEST SubmitRequest;
};

// Address bit the requester sets on the device address (0x78 -> 0x478).
constexpr UINTN kI2cBusAddressFlag = 0x400;
