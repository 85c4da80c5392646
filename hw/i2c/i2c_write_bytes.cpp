#include "hw/i2c/i2c_registers.h"
#include "hw/i2c/i2c_transfer.h"
#include "hw/module_state.h"
#include "hw/register_access.h"
#include "hw/time/time_base.h"

EFI_STATUS I2cWriteBytes(UINT8 Controller, UINT16 Address, UINTN Length, const UINT8* Buffer, BOOLEAN Restart,
                         BOOLEAN Stop) {
  const EFI_STATUS selected = SelectI2cTarget(Controller, Address);
  if (selected != EFI_SUCCESS) return selected;
  if (Length == 0) return EFI_SUCCESS;

  const UINT64 base = ActiveControllerBase;
  const UINT32 flags = (Restart ? kI2cCommandRestart : 0) | (Stop ? kI2cCommandStop : 0);
  EFI_STATUS result = EFI_SUCCESS;
  UINT32 drainPolls = 0;
  UINT32 fullPolls = 0;
  for (UINTN i = 0; i < Length; ++i) {
    for (;;) {
      const UINT32 status = ReadMmio32(base + kI2cStatus);
      if ((ReadMmio32(base + kI2cRawInterruptStatus) & kI2cRawAbort) != 0) {
        ReadMmio32(base + kI2cClearAbort);
        return EFI_DEVICE_ERROR;
      }
      if ((status & kI2cStatusTransmitNotFull) != 0) break;
      if (fullPolls == kI2cWriteFifoFullPollLimit) return kI2cFifoFullTimeoutStatus;
      DelayMicroseconds(kI2cWriteFifoFullPollIntervalUs);
      ++fullPolls;
    }
    WriteMmio32(base + kI2cDataCommand, Buffer[i] | flags);
    DelayMicroseconds(kI2cCommandSettleUs);
    // Drain. An abort seen here is cleared and reported at the end; the
    // poll count runs over the whole call, so once it is spent each later
    // byte gets a single look at the level.
    for (;;) {
      if ((ReadMmio16(base + kI2cRawInterruptStatus) & kI2cRawAbort) != 0) {
        ReadMmio16(base + kI2cClearAbort);
        result = EFI_DEVICE_ERROR;
      }
      if (ReadMmio16(base + kI2cTransmitLevel) == 0 || drainPolls >= kI2cDrainPollLimit) break;
      DelayMicroseconds(kI2cDrainPollIntervalUs);
      ++drainPolls;
    }
    // The abort ended the transfer on the wire: a further byte would open a
    // new one, where the device takes it for a register number.
    if (EFI_ERROR(result)) break;
  }
  if (Stop) {
    // The level falls as the last byte starts on the wire; its acknowledge,
    // and the abort a refusal raises, come a byte time later. Wait for the
    // stop before reporting, so that a refused last byte is this call's
    // error and not the next transfer's. Status first: once the controller
    // is idle no abort can rise any more.
    for (UINT32 stopPolls = 0;; ++stopPolls) {
      const BOOLEAN idle = (ReadMmio32(base + kI2cStatus) & kI2cStatusBusy) == 0;
      if ((ReadMmio16(base + kI2cRawInterruptStatus) & kI2cRawAbort) != 0) {
        ReadMmio16(base + kI2cClearAbort);
        result = EFI_DEVICE_ERROR;
      }
      if (idle || stopPolls == kI2cStopPollLimit) break;
      DelayMicroseconds(kI2cStopPollIntervalUs);
    }
  }
  return result;
}
