// The sideband message bus: three registers in the PCI configuration of bus
// 0 device 0 function 0 (0xD0 control, 0xD4 data, 0xD8 extended address)
// reach 32-bit registers on the chip's ports. Port 4 register 0x10E is the
// bus semaphore for I2C controller 6: bit 1 requests it, and the competing
// bus master grants it (sets bit 0, consumes bit 1) chip.semaphore.grant_after_us
// after the request, or never.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "vboard/scenario/scenario.h"

namespace vboard {

class Board;

class SidebandBus {
 public:
  SidebandBus(Board& board, const Scenario& scenario);
  // A register's value now, without cost or trace (the arbiter has caught up).
  uint32_t Get(uint8_t port, uint32_t reg);
  void Set(uint8_t port, uint32_t reg, uint32_t value);
  // Runs the operation a control-register write started; a read leaves its
  // value in *data.
  void Execute(uint32_t control, uint32_t extended_address, uint32_t* data);
  size_t operations() const { return operations_; }

 private:
  void UpdateArbiter();
  static uint64_t Key(uint8_t port, uint32_t reg) { return (static_cast<uint64_t>(port) << 32) | reg; }

  Board& board_;
  std::optional<uint64_t> grant_after_ps_;
  std::optional<uint64_t> request_since_ps_;
  std::map<uint64_t, uint32_t> registers_;
  size_t operations_ = 0;
};

}  // namespace vboard
