// What goes over an I2C bus, one piece at a time, for whoever draws it (the
// waveform writer). Bus models call their observer only when one is set.
#pragma once

#include <cstdint>
#include <optional>

namespace vboard {

// One turn on the wire, starting at start_ps with bit_ps per bit. In order:
// the opening (START from idle, or a repeated START on an open bus) with the
// address byte and its acknowledge (two address bytes for a 10-bit
// address); after an acknowledged address, stretch_ps of the clock held low
// and one data byte with its acknowledge (from the device on a write, from
// the controller on a read); then the STOP, if any.
struct I2cWireTurn {
  enum class Opening { kNone, kStart, kRepeatedStart };
  uint64_t start_ps = 0;
  uint64_t bit_ps = 0;
  Opening opening = Opening::kNone;
  uint32_t address = 0;
  bool ten_bit = false;
  bool read = false;
  bool address_ack = true;
  uint64_t stretch_ps = 0;
  std::optional<uint8_t> data;
  bool data_ack = true;
  bool stop = false;
};

// Which wire: a chip controller's, or the one behind the I2C bus protocol's
// instances for controller n.
struct I2cWireId {
  enum class Path { kController, kBusProtocol };
  Path path = Path::kController;
  uint32_t index = 0;
  bool operator<(const I2cWireId& other) const {
    return path != other.path ? path < other.path : index < other.index;
  }
};

class I2cWireObserver {
 public:
  virtual ~I2cWireObserver() = default;
  // Turns of one wire come in time order and never overlap.
  virtual void OnTurn(I2cWireId wire, const I2cWireTurn& turn) = 0;
  // The bus was let go without a STOP (the controller was disabled while it
  // held the bus): the wire goes back to idle at at_ps.
  virtual void OnRelease(I2cWireId wire, uint64_t at_ps) = 0;
};

}  // namespace vboard
