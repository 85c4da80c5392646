// Fixed hardware addresses of the chip.
#pragma once

#include "efi/efi_types.h"

constexpr UINTN kPciExpressBaseAddress = 0xE0000000;
constexpr UINT16 kPmIoBaseAddress = 0x400;
// Added to kPmIoBaseAddress, this gives timer port 0x408.
constexpr UINT16 kPmTimerPortOffset = 8;

// Each function has a 4 KiB configuration window: bus in bits 27:20, device in 19:15, function in
// 14:12. For example, device 31, register 0x44 gives 0xE0000000 + 0xF8000 + 0x44 = 0xE00F8044.
constexpr UINTN PciExpressAddress(UINTN Bus, UINTN Device, UINTN Function, UINTN Register) {
  return kPciExpressBaseAddress + (Bus << 20) + (Device << 15) + (Function << 12) + Register;
}

// Bus 0, device 31, function 0: revision, power-management base, function-disable pointer.
constexpr UINTN kRevisionRegister = PciExpressAddress(0, 31, 0, 0x08);
constexpr UINTN kPmBaseRegister = PciExpressAddress(0, 31, 0, 0x40);
constexpr UINTN kFunctionDisablePointerRegister = PciExpressAddress(0, 31, 0, 0x44);
constexpr UINT8 kPmBaseDecodeEnable = 0x02;

constexpr UINT16 kResetControlPort = 0xCF9;
