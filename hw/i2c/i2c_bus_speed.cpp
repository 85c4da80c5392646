#include "hw/i2c/i2c_controller.h"
#include "hw/i2c/i2c_registers.h"
#include "hw/i2c/i2c_transfer.h"
#include "hw/module_state.h"
#include "hw/register_access.h"

namespace {

struct TimingRegister {
  UINT16 Offset;
  UINT16 Value;
};

// The same for every speed: clock counts of the 100 kHz and 400 kHz modes,
// then the two timing values.
constexpr TimingRegister kBusTiming[] = {
    {kI2cStandardClockHigh, 655}, {kI2cStandardClockLow, 698}, {kI2cFastClockHigh, 113},
    {kI2cFastClockLow, 206},      {kI2cTimingA, 6},            {kI2cTimingB, 6},
};

struct SpeedControlWord {
  UINT32 SpeedHz;
  UINT16 ControlWord;
};

// 0x61 OR (speed code << 1): 1 standard, 2 fast, 3 for every other speed.
constexpr SpeedControlWord kSpeedControlWords[] = {
    {100000, 0x63},
    {400000, 0x65},
};
constexpr UINT16 kOtherSpeedControlWord = 0x67;

}  // namespace

EFI_STATUS SetI2cBusSpeed(UINTN BusSpeedHz) {
  const UINT64 base = ActiveControllerBase;
  for (const TimingRegister& timing : kBusTiming) WriteMmio32(base + timing.Offset, timing.Value);
  UINT16 word = kOtherSpeedControlWord;
  for (const SpeedControlWord& entry : kSpeedControlWords) {
    if (entry.SpeedHz == BusSpeedHz) word = entry.ControlWord;
  }
  I2cControlWord = word;
  return EFI_SUCCESS;
}
