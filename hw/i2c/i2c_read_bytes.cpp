/*
 * Performs the read phase on the controller selected earlier. One loop interleaves two jobs: it
 * writes a read command into the transmit FIFO whenever there is room, and it stores each byte
 * found in the receive FIFO. An abort at any point is cleared and ends the call with
 * EFI_DEVICE_ERROR.
 */
#include "hw/i2c/i2c_registers.h"
#include "hw/i2c/i2c_transfer.h"
#include "hw/module_state.h"
#include "hw/register_access.h"
#include "hw/time/time_base.h"

EFI_STATUS I2cReadBytes(UINT8, UINT16, UINTN Length, UINT8* Buffer, BOOLEAN Restart, BOOLEAN Stop) {
  if (Length == 0) return EFI_SUCCESS;

  const UINT64 base = ActiveControllerBase;
  const UINT32 command = kI2cCommandRead | (Restart ? kI2cCommandRestart : 0) | (Stop ? kI2cCommandStop : 0);
  UINTN issued = 0;
  UINTN received = 0;
  UINT32 receivePolls = 0;
  UINT32 fullPolls = 0;
  while (issued < Length || received < Length) {
    if ((ReadMmio32(base + kI2cRawInterruptStatus) & kI2cRawAbort) != 0) {
      ReadMmio32(base + kI2cClearAbort);
      return EFI_DEVICE_ERROR;
    }
    const UINT32 status = ReadMmio32(base + kI2cStatus);
    if ((status & kI2cStatusReceiveNotEmpty) != 0) {
      const UINT8 byte = static_cast<UINT8>(ReadMmio32(base + kI2cDataCommand));
      // Bytes beyond Length are read and dropped, never stored.
      if (received < Length) Buffer[received++] = byte;
    }
    // After the last command only collecting remains. This allows up to 1024 waits of 2 µs, about
    // 2 ms, before returning success with whatever arrived.
    if (issued == Length) {
      DelayMicroseconds(kI2cReceivePollIntervalUs);
      // Bytes that never arrive keep the buffer's previous contents.
      if (++receivePolls >= kI2cReceivePollLimit) return EFI_SUCCESS;
      continue;
    }
    if ((status & kI2cStatusTransmitNotFull) == 0) {
      // fullPolls is never reset, so its 1000 waits of 10 µs, about 10 ms, cover the whole call.
      if (fullPolls == kI2cReadFifoFullPollLimit) return kI2cFifoFullTimeoutStatus;
      DelayMicroseconds(kI2cReadFifoFullPollIntervalUs);
      ++fullPolls;
      continue;
    }
    WriteMmio32(base + kI2cDataCommand, command);
    DelayMicroseconds(kI2cCommandSettleUs);
    ++issued;
  }
  return EFI_SUCCESS;
}
