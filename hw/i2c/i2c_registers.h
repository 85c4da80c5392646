// Register map of the chip's I2C controllers: PCI configuration of each
// controller function, and the controller registers in its memory window.
// Every register is accessed 32 bits wide unless a caller says otherwise.
#pragma once

#include "efi/efi_types.h"

// --- PCI configuration of a controller function ------------------------------
constexpr UINTN kPciIdentityOffset = 0x00;
constexpr UINTN kPciCommandOffset = 0x04;
constexpr UINTN kPciBar0Offset = 0x10;
constexpr UINTN kPciBar1Offset = 0x14;
// A function hidden from configuration reads all ones.
constexpr UINT32 kPciFunctionAbsent = 0xFFFFFFFF;
constexpr UINT32 kPciCommandMemorySpace = 0x2;
constexpr UINT32 kPciCommandBusMaster = 0x4;
constexpr UINT32 kPciBarAddressMask = 0xFFFFF000;

// Function-disable register: (pointer register AND mask) + offset; bit
// kI2cDisableFirstBit + n disables controller n.
constexpr UINT32 kFunctionDisableBlockMask = 0xFFFFFE00;
constexpr UINTN kFunctionDisableOffset = 0x34;
constexpr UINT32 kI2cDisableFirstBit = 25;

// --- Controller registers, offsets in the register window ----------------------
constexpr UINTN kI2cControl = 0x00;
constexpr UINTN kI2cTarget = 0x04;
constexpr UINTN kI2cDataCommand = 0x10;
constexpr UINTN kI2cStandardClockHigh = 0x14;
constexpr UINTN kI2cStandardClockLow = 0x18;
constexpr UINTN kI2cFastClockHigh = 0x1C;
constexpr UINTN kI2cFastClockLow = 0x20;
constexpr UINTN kI2cInterruptMask = 0x30;
constexpr UINTN kI2cRawInterruptStatus = 0x34;
constexpr UINTN kI2cReceiveThreshold = 0x38;
constexpr UINTN kI2cTransmitThreshold = 0x3C;
constexpr UINTN kI2cClearAbort = 0x54;
constexpr UINTN kI2cEnable = 0x6C;
constexpr UINTN kI2cStatus = 0x70;
constexpr UINTN kI2cTransmitLevel = 0x74;
constexpr UINTN kI2cTimingA = 0x7C;
constexpr UINTN kI2cTimingB = 0x94;
constexpr UINTN kI2cEnableStatus = 0x9C;
constexpr UINTN kI2cWindowSetup = 0x804;

constexpr UINT32 kI2cWindowSetupValue = 3;
constexpr UINT32 kI2cRawAbort = 0x40;
constexpr UINT32 kI2cStatusTransmitNotFull = 0x02;
constexpr UINT32 kI2cStatusReceiveNotEmpty = 0x08;
constexpr UINT32 kI2cStatusBusy = 0x20;
constexpr UINT32 kI2cEnableStatusOn = 0x01;

// Data/command word flags; bits 7:0 carry the data byte.
constexpr UINT32 kI2cCommandRead = 0x100;
constexpr UINT32 kI2cCommandStop = 0x200;
constexpr UINT32 kI2cCommandRestart = 0x400;

// Target register: 7-bit addresses as they are, 10-bit ones with bit 12.
constexpr UINT16 kI2cMaxSevenBitAddress = 0x7F;
constexpr UINT16 kI2cMaxAddress = 0x3FF;
constexpr UINT32 kI2cTargetTenBit = 0x1000;

constexpr UINT32 I2cTargetValue(UINT16 Address) {
  return Address <= kI2cMaxSevenBitAddress ? Address : ((Address & kI2cMaxAddress) | kI2cTargetTenBit);
}
