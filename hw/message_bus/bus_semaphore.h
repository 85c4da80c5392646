// The bus semaphore on sideband port 4, which arbitrates I2C controller 6
// with another bus master on the chip, and the block of port-4 registers
// around it that the PMIC sets initialise.
#pragma once

#include "efi/efi_status.h"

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

// Policy-flag protocol: one flag byte at this offset of its interface.
constexpr UINTN kPolicyFlagOffset = 16;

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
