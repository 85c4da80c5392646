// The chip's own I/O-port devices: the ACPI PM timer and the reset-control
// register.
#pragma once

#include <cstdint>
#include <optional>

#include "vboard/chip/port_device.h"

namespace vboard {

class Chip;

// The 24-bit PM timer, a 32-bit port at the power-management I/O base + 8
// while the power-management decode is on (and the board has the timer).
class PmTimerPort : public PortDevice {
 public:
  explicit PmTimerPort(Chip& chip) : chip_(chip) {}
  std::optional<PortWindow> Window() const override;
  uint32_t Read(uint16_t offset, unsigned width) override;
  void Write(uint16_t, unsigned, uint32_t) override {}

 private:
  Chip& chip_;
};

// Port 0xCF9: a byte write whose reset bit (bit 2) goes from 0 to 1 resets
// the board after kResetDelayPs; bit 3 makes it a cold reset.
class ResetPort : public PortDevice {
 public:
  explicit ResetPort(Chip& chip) : chip_(chip) {}
  std::optional<PortWindow> Window() const override { return PortWindow{0xCF9, 1}; }
  uint32_t Read(uint16_t, unsigned width) override { return FloatingPort(width); }
  void Write(uint16_t offset, unsigned width, uint32_t value) override;

 private:
  Chip& chip_;
  uint8_t last_byte_ = 0;
};

}  // namespace vboard
