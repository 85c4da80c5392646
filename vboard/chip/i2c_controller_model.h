// The chip's seven I2C controllers and the devices on their buses.
//
// Each controller is a PCI function (bus 0, device 24, functions 1 to 7)
// whose 4 KiB register window decodes at BAR0 once memory space is enabled.
// Command words queue in a transmit FIFO and go out on the wire one after
// the other at the programmed bus speed: the controller catches up with the
// simulated clock whenever the driver touches it. A command leaves the FIFO
// (the level falls) as it starts on the wire, as on this controller family;
// with the scenario's chip.i2c_fifo_holds_until_ack true it stays there until
// its acknowledge has passed. A missing acknowledge, of an address, a register
// byte or a data byte, aborts at its acknowledge bit: raw interrupt bit 6,
// the FIFO flushed and held until the abort is cleared by reading 0x54.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "vboard/chip/i2c_wire_observer.h"
#include "vboard/chip/mmio_device.h"
#include "vboard/devices/i2c_device.h"
#include "vboard/scenario/scenario.h"
#include "vboard/trace/trace.h"

namespace vboard {

class Board;
class Chip;
class I2cControllers;

// Address phases and register bytes seen on all controllers, for the "Nth
// address phase (or register byte) gets no acknowledge" faults.
struct I2cPhaseCounts {
  uint64_t seen = 0;
  std::optional<uint64_t> nak_at;
  uint64_t register_bytes = 0;
  std::optional<uint64_t> register_nak_at;
};

class I2cController : public MmioDevice {
 public:
  static constexpr uint64_t kWindowSize = 0x1000;
  static constexpr size_t kFifoDepth = 32;

  I2cController(Board& board, uint32_t index, const I2cFaultConfig& faults, bool fifo_holds_until_ack,
                I2cPhaseCounts& phases);
  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, unsigned width, uint64_t value) override;

  // The device on this controller's bus that answers address, if any.
  I2cDevice* FindDevice(uint32_t address);
  uint32_t index() const { return index_; }
  // Stored value of a plain register (control, target, timing, ...), without cost or side effect.
  uint32_t RegisterValue(uint64_t offset) const { return registers_.Get32(offset); }
  bool enabled() const { return enable_status_; }
  // Runs every command the controller holds to its end on the wire, ahead of
  // the clock, when commands leave the FIFO as they start: the last bytes of
  // a transfer are then still going out when the driver that queued them
  // returns. A FIFO that holds each command until its acknowledge has
  // nothing left once the driver saw it empty.
  void Settle() {
    if (!fifo_holds_until_ack_) CatchUpTo(UINT64_MAX);
  }
  // Bus clock from the control word's speed field (bits 2:1).
  uint64_t BusHz() const;

 private:
  struct Command {
    uint32_t word;
    uint64_t queued_ps;
    uint32_t target;
  };
  // One register access as the device sees it, reported when it ends.
  struct Access {
    uint32_t address = 0;
    bool read = false;
    std::optional<uint8_t> reg;
    std::vector<uint8_t> data;
  };

  uint32_t Read32(uint64_t reg);
  void Write32(uint64_t reg, uint32_t value);
  void CatchUp();
  void CatchUpTo(uint64_t now);
  // Runs the command on the wire to its end; false while it has not ended by now.
  bool FinishCommandOnWire(uint64_t now);
  // Commands in the transmit FIFO, as the level register counts them.
  size_t FifoLevel() const { return tx_.size() + (fifo_holds_until_ack_ && on_wire_ ? 1 : 0); }
  void Abort(uint64_t at_ps, uint64_t bit_ps);
  // Ends a turn on a missing acknowledge at nak_at: the wire shows it with a
  // stop, the access is traced as refused, and the controller aborts.
  void Refuse(I2cWireTurn turn, const Access& refused, uint64_t nak_at);
  bool Sending() const;
  bool Busy() const;
  void FinishAccess();
  void EmitAccess(const Access& access, bool ack);
  static uint32_t TargetAddress(uint32_t target) { return (target & 0x1000) ? (target & 0x3FF) : (target & 0x7F); }

  Board& board_;
  uint32_t index_;
  I2cFaultConfig faults_;
  bool fifo_holds_until_ack_;
  I2cPhaseCounts& phases_;
  RegisterFile registers_;
  std::deque<Command> tx_;
  // The command going out on the wire, and when it started.
  std::optional<Command> on_wire_;
  uint64_t on_wire_start_ps_ = 0;
  std::deque<uint8_t> rx_;
  bool enable_ = false;
  bool enable_status_ = false;
  bool abort_ = false;
  bool bus_open_ = false;
  bool bus_read_ = false;
  uint32_t bus_target_ = 0;
  uint64_t wire_free_ps_ = 0;
  std::optional<Access> access_;
};

// The controllers with their PCI functions and windows.
class I2cControllers {
 public:
  explicit I2cControllers(Chip& chip);
  I2cController& controller(uint32_t n) { return *controllers_.at(n); }
  // Where controller n's registers decode now, if anywhere.
  std::optional<uint64_t> WindowBase(uint32_t n) const { return mapped_at_.at(n); }
  // Called when a controller's PCI command register or BARs change.
  void UpdateDecode(uint32_t n);
  // Address phases completed on all controllers so far.
  uint64_t AddressPhases() const { return phases_.seen; }
  void Settle() {
    for (auto& c : controllers_) c->Settle();
  }
  // Register bytes (the first byte of a write) completed or refused on all controllers so far.
  uint64_t RegisterBytes() const { return phases_.register_bytes; }

 private:
  void Map(uint32_t n, std::optional<uint64_t> base);

  Chip& chip_;
  I2cPhaseCounts phases_;
  std::vector<std::unique_ptr<I2cController>> controllers_;
  std::array<PciFunction*, 7> pci_{};
  std::array<std::optional<uint64_t>, 7> mapped_at_{};
};

}  // namespace vboard
