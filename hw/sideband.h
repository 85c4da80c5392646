// The chip's sideband message bus, reached through three registers in the
// PCI configuration of bus 0 device 0 function 0; the bus semaphore that
// arbitrates I2C controller 6 with another bus master; the power-control
// sequences the PMIC sets run; and the platform reset.
#pragma once

#include "efi/efi_system_table.h"
#include "hw/chip_addresses.h"

// --- Message-bus access registers -----------------------------------------------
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

// --- Port 4 registers ---------------------------------------------------------------
constexpr UINT8 kSidebandPort = 4;
constexpr UINT32 kPowerControlRegisterA = 0x06;
constexpr UINT32 kPowerControlRegisterB = 0x07;
constexpr UINT32 kPowerControlSetA = 1u << 26;
constexpr UINT32 kPowerControlClearA = 1u << 27;
constexpr UINT32 kPowerControlSetB = 0x100;
constexpr UINT32 kSemaphoreModeRegister = 0x104;  // bit 8: controller 6 is arbitrated
constexpr UINT32 kSemaphoreInUse = 0x100;
constexpr UINT32 kSidebandBlockLastRegister = 0x10E;
constexpr UINT32 kSemaphoreRegister = 0x10E;
constexpr UINT32 kSemaphoreOwned = 0x1;
constexpr UINT32 kSemaphoreRequest = 0x2;

// The semaphore is polled kSemaphorePollLimit times, kSemaphorePollIntervalUs
// apart (first poll after the first wait), then given up with kSemaphoreTimeoutStatus.
constexpr UINT32 kSemaphorePollLimit = 3000;
constexpr UINTN kSemaphorePollIntervalUs = 10;
constexpr EFI_STATUS kSemaphoreTimeoutStatus = EFI_TIMEOUT;

// Memory-mapped power-management register; bits 1 and 2 are set by the power-control sequences.
constexpr UINTN kPowerManagementControlRegister = 0xFED030BC;

// Policy-flag protocol: one flag byte at this offset of its interface.
constexpr UINTN kPolicyFlagOffset = 16;

// Reset-control port: these two bytes, back to back, reset the platform.
constexpr UINT8 kResetPrepareByte = 0x02;
constexpr UINT8 kResetColdByte = 0x0E;

UINT32 SidebandRead(UINT8 Port, UINT32 Register);
VOID SidebandWrite(UINT8 Port, UINT32 Register, UINT32 Value);

// Raises the request and polls for the grant. On time-out the last value
// read is written back with the grant bit cleared (the request stays).
EFI_STATUS AcquireBusSemaphore();
// Clears the grant bit, keeping every other bit.
EFI_STATUS ReleaseBusSemaphore();
// Clears both the grant and the request bit: a request that timed out is
// not left for the arbiter to grant after its requester gave up.
VOID WithdrawBusSemaphoreRequest();

// Writes 0x104 (StartValue, or 0 when the policy flag is set) and 0 to
// 0x105 to 0x10E. Without the policy-flag protocol no other driver has
// asked for 0, so StartValue is written.
VOID InitSidebandRegisterBlock(UINT32 StartValue);
EFI_STATUS SetPowerControlBits();
// Does nothing on steppings 0 and 1.
EFI_STATUS SetPowerControlBitsStepped();

// Returns at once; the platform resets shortly after.
VOID PlatformReset();
