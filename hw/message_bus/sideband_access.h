// The chip's sideband message bus, reached through three registers in the
// PCI configuration of bus 0 device 0 function 0: one register of one port
// per operation.
#pragma once

#include "efi/efi_types.h"
#include "hw/chip_addresses.h"

constexpr UINTN kSidebandControlRegister = PciExpressAddress(0, 0, 0, 0xD0);   // writing starts the operation
constexpr UINTN kSidebandDataRegister = PciExpressAddress(0, 0, 0, 0xD4);
constexpr UINTN kSidebandExtendedAddressRegister = PciExpressAddress(0, 0, 0, 0xD8);  // register bits 31:8
constexpr UINT8 kSidebandOpcodeRead = 0x06;
constexpr UINT8 kSidebandOpcodeWrite = 0x07;
constexpr UINT32 kSidebandAllByteEnables = 0xF0;

// Opcode 31:24, port 23:16, register bits 7:0 in 15:8, byte enables 7:4.
constexpr UINT32 SidebandControlWord(UINT8 Opcode, UINT8 Port, UINT32 Register) {
  return (static_cast<UINT32>(Opcode) << 24) | (static_cast<UINT32>(Port) << 16) | ((Register & 0xFF) << 8) |
         kSidebandAllByteEnables;
}

// The port that holds the bus semaphore, the power-control registers and
// the readings the PMIC sets use.
constexpr UINT8 kSidebandPort = 4;

UINT32 SidebandRead(UINT8 Port, UINT32 Register);
VOID SidebandWrite(UINT8 Port, UINT32 Register, UINT32 Value);
