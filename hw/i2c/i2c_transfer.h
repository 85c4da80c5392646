// Register-level I2C transfers on the chip's own controllers: one register
// of one device per call. One controller is current at a time; switching to
// another sets it up again. Transfers on controller 6, which another bus
// master on the chip shares, hold the bus semaphore when the chip asks for it.
#pragma once

#include "efi/efi_system_table.h"

constexpr UINT8 kSharedI2cController = 6;

// --- Bounds of the hardware waits, and what running out of each gives -------
// Set-up: the controller must stop being busy.
constexpr UINT32 kI2cIdlePollLimit = 10000;
constexpr UINTN kI2cIdlePollIntervalUs = 10;
constexpr EFI_STATUS kI2cIdleTimeoutStatus = EFI_DEVICE_ERROR;
// After each command word is written.
constexpr UINTN kI2cCommandSettleUs = 2;
// Write phase: waits for the transmit FIFO to empty, counted over a whole
// call; running out is not an error, the bytes were handed over.
constexpr UINT32 kI2cDrainPollLimit = 1024;
constexpr UINTN kI2cDrainPollIntervalUs = 2;
// End of a write that sends a stop: waits for the controller to go idle, so
// that the last byte's acknowledge has passed (about 2 ms, 20 byte times at
// 100 kHz); running out is not an error either.
constexpr UINT32 kI2cStopPollLimit = 1024;
constexpr UINTN kI2cStopPollIntervalUs = 2;
// Read phase: waits for the received bytes once every command is out;
// running out gives EFI_SUCCESS with the missing bytes unchanged.
constexpr UINT32 kI2cReceivePollLimit = 1024;
constexpr UINTN kI2cReceivePollIntervalUs = 2;
// Transmit FIFO full, counted over a whole call. This driver drains after
// every byte, so a full FIFO means a controller that stopped sending; both
// bounds allow about 10 ms, enough for a full 32-command FIFO at 100 kHz.
constexpr UINT32 kI2cWriteFifoFullPollLimit = 5000;
constexpr UINTN kI2cWriteFifoFullPollIntervalUs = 2;
constexpr UINT32 kI2cReadFifoFullPollLimit = 1000;
constexpr UINTN kI2cReadFifoFullPollIntervalUs = 10;
constexpr EFI_STATUS kI2cFifoFullTimeoutStatus = EFI_DEVICE_ERROR;
// Controller 6 whose semaphore is never granted: the transfer is not made.
constexpr EFI_STATUS kI2cSemaphoreTimeoutStatus = EFI_TIMEOUT;

// Reads Length bytes from Register of the device into Buffer.
//   EFI_SUCCESS: the bytes arrived, or the receive wait ran out.
//   EFI_INVALID_PARAMETER: Controller above 6, or no Buffer for a Length.
//   EFI_NOT_READY: the controller is disabled.
//   EFI_DEVICE_ERROR: the controller stayed busy or full, or the device did
//     not acknowledge; Buffer is untouched when the register phase failed.
//   EFI_TIMEOUT: controller 6 whose bus semaphore was never granted; no
//     controller register was touched.
EFI_STATUS SocI2cRead(UINT8 Controller, UINT8 DeviceAddress, UINT8 Register, UINTN Length, UINT8* Buffer);
// Writes Length bytes from Buffer to the device after the register byte; same results.
EFI_STATUS SocI2cWrite(UINT8 Controller, UINT8 DeviceAddress, UINT8 Register, UINTN Length, UINT8* Buffer);

// Makes the controller current with the target address: the fast path when
// it already is, a full set-up otherwise.
EFI_STATUS SelectI2cTarget(UINT8 Controller, UINT16 Address);
// Selects the target, then writes each byte with the restart and stop flags;
// stops at an abort, and with the stop flag returns once the controller is
// idle, so that an abort for the last byte is this call's.
EFI_STATUS I2cWriteBytes(UINT8 Controller, UINT16 Address, UINTN Length, const UINT8* Buffer, BOOLEAN Restart,
                         BOOLEAN Stop);
// Issues Length read commands on the current controller and collects the bytes;
// relies on the I2cWriteBytes call before it to have selected the target.
EFI_STATUS I2cReadBytes(UINT8 Controller, UINT16 Address, UINTN Length, UINT8* Buffer, BOOLEAN Restart,
                        BOOLEAN Stop);
