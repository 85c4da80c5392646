// A device on one of the board's I2C buses, as both ways of reaching it see
// it: the chip's controllers (vboard/chip/i2c_controller_model.*), byte by
// byte on the wire, and the firmware's I2C bus protocol
// (vboard/firmware/i2c_bus_model.*), one request at a time.
//
// Devices here are register devices: the first byte of a write selects a
// register (the pointer); the bytes after it are written from there, and a
// read delivers bytes from the pointer on.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

namespace vboard {

class I2cDevice {
 public:
  explicit I2cDevice(uint32_t address) : address_(address) {}
  virtual ~I2cDevice() = default;
  I2cDevice(const I2cDevice&) = delete;
  I2cDevice& operator=(const I2cDevice&) = delete;

  // The 7- or 10-bit address the device answers.
  uint32_t address() const { return address_; }
  // Whether the device acknowledges its address for a transfer in this direction now.
  virtual bool Acknowledges(bool read) const = 0;
  // Whether the device acknowledges reg as the first byte of a write (the register byte).
  virtual bool AcknowledgesRegister(uint8_t) const { return true; }
  // Whether the device acknowledges a data byte written to reg (the pointer).
  virtual bool AcknowledgesData(uint8_t) const { return true; }
  // The register the next byte goes to or comes from.
  virtual uint8_t pointer() const = 0;
  // The first byte of a write.
  virtual void SetPointer(uint8_t reg) = 0;
  // Each later byte of a write.
  virtual void WriteData(uint8_t value) = 0;
  // Each byte of a read.
  virtual uint8_t ReadData() = 0;
  // What a read of register reg would deliver now, without any side effect.
  virtual uint8_t Register(uint8_t reg) const = 0;
  // How long the device holds the clock low before each byte it sends.
  virtual uint64_t answer_delay_us() const { return 0; }
  // Keys the trace event of a bus-protocol request the device answered
  // carries: what the device's state meant, for readers of the trace.
  virtual void AddRequestFacts(nlohmann::ordered_json&) const {}

 private:
  uint32_t address_;
};

}  // namespace vboard
