/*
 * Two of the chip's port devices: the PM timer answers only a 4-byte read at its window's first
 * offset, and the reset port resets the board when bit 2 goes from clear to set.
 */
#include "vboard/chip/port_devices.h"

#include "vboard/board/board.h"
#include "vboard/chip/chip.h"

namespace vboard {

std::optional<PortWindow> PmTimerPort::Window() const {
  if (!chip_.config().pm_timer_present || !chip_.PmDecodeEnabled()) return std::nullopt;
  return PortWindow{static_cast<uint16_t>(chip_.PmIoBase() + 8), 4};
}

uint32_t PmTimerPort::Read(uint16_t offset, unsigned width) {
  return offset == 0 && width == 4 ? chip_.PmTimerNow() : FloatingPort(width);
}

void ResetPort::Write(uint16_t, unsigned, uint32_t value) {
  const uint8_t byte = static_cast<uint8_t>(value);
  if ((byte & 0x04) && !(last_byte_ & 0x04)) {
    chip_.board().trace().Emit("reset", {{"type", (byte & 0x08) ? "cold" : "warm"}});
    chip_.board().ScheduleReset(kResetDelayPs);
  }
  // Kept so that holding bit 2 set across writes resets only once.
  last_byte_ = byte;
}

}  // namespace vboard
