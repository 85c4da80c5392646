/*
 * Renders I2C wire turns as SCL and SDA level changes in one VCD file per wire. Each file is
 * opened only when its wire first gets traffic. For each turn, OnTurn uses a Pen to draw the
 * opening, the address byte or bytes, the data byte and the STOP, one bit period at a time. Each
 * wire's Drawn entry keeps the last bit period and end time; OnRelease uses them to draw a later
 * STOP, and Finish uses them to close every file no earlier than its last drawing.
 */
#include "vboard/waveform/i2c_vcd_writer.h"

#include <algorithm>
#include <stdexcept>

namespace vboard {
namespace {

using Wire = VcdFile::Wire;

// Puts the levels of one turn into a file, times in picoseconds.
class Pen {
 public:
  Pen(VcdFile& file, uint64_t bit_ps) : file_(file), bit_ps_(bit_ps) {}

  // Picosecond times are divided by 1000 before writing, so a 10,000,000 ps bit spans 10,000 units
  // in the file.
  void At(uint64_t ps, Wire wire, bool level) { file_.Set(ps / 1000, wire, level); }

  // One bit from t; returns where the next begins.
  uint64_t Bit(uint64_t t, bool level) {
    At(t, Wire::kScl, false);
    At(t + bit_ps_ / 4, Wire::kSda, level);
    At(t + bit_ps_ / 2, Wire::kScl, true);
    return t + bit_ps_;
  }

  // Eight bits, most significant first, the acknowledge (SDA low) or not,
  // then SCL low.
  uint64_t Byte(uint64_t t, uint8_t value, bool ack) {
    for (int bit = 7; bit >= 0; --bit) t = Bit(t, ((value >> bit) & 1) != 0);
    // The acknowledge is the ninth bit, with SDA low when ack is true, so the level passed is
    // !ack.
    t = Bit(t, !ack);
    // SCL is left low after the byte, so it stays low between the turns of an open transfer.
    At(t, Wire::kScl, false);
    return t;
  }

  uint64_t Start(uint64_t t) {
    // Assumes both lines idle high: SDA falling while SCL is high is the START condition.
    At(t + bit_ps_ / 2, Wire::kSda, false);
    At(t + bit_ps_, Wire::kScl, false);
    return t + bit_ps_;
  }

  uint64_t RepeatedStart(uint64_t t) {
    At(t + bit_ps_ / 4, Wire::kSda, true);
    At(t + bit_ps_ / 2, Wire::kScl, true);
    At(t + 3 * bit_ps_ / 4, Wire::kSda, false);
    At(t + bit_ps_, Wire::kScl, false);
    return t + bit_ps_;
  }

  uint64_t Stop(uint64_t t) {
    At(t, Wire::kScl, false);
    At(t + bit_ps_ / 4, Wire::kSda, false);
    At(t + bit_ps_ / 2, Wire::kScl, true);
    At(t + 3 * bit_ps_ / 4, Wire::kSda, true);
    return t + bit_ps_;
  }

 private:
  VcdFile& file_;
  uint64_t bit_ps_;
};

}  // namespace

std::string I2cVcdWriter::FileName(I2cWireId wire) {
  const std::string n = std::to_string(wire.index);
  // A controller wire 3 gives "i2c-3.vcd"; any other path gives "i2c-bus-3.vcd".
  return (wire.path == I2cWireId::Path::kController ? "i2c-" : "i2c-bus-") + n + ".vcd";
}

I2cVcdWriter::Drawn& I2cVcdWriter::Wire(I2cWireId wire) {
  // operator[] adds an empty entry on first use; its file is created just below, so a file exists
  // only for wires that were drawn on.
  Drawn& drawn = wires_[wire];
  if (!drawn.file) {
    const std::string scope = (wire.path == I2cWireId::Path::kController ? "i2c" : "i2c_bus") +
                              std::to_string(wire.index);
    drawn.file = std::make_unique<VcdFile>(dir_ + "/" + FileName(wire), scope);
  }
  return drawn;
}

void I2cVcdWriter::OnTurn(I2cWireId wire, const I2cWireTurn& turn) {
  Drawn& drawn = Wire(wire);
  // Saved so a later OnRelease can draw its STOP with this turn's bit period.
  drawn.bit_ps = turn.bit_ps;
  Pen pen(*drawn.file, turn.bit_ps);
  uint64_t t = turn.start_ps;
  if (turn.opening != I2cWireTurn::Opening::kNone) {
    t = turn.opening == I2cWireTurn::Opening::kStart ? pen.Start(t) : pen.RepeatedStart(t);
    const uint8_t direction = turn.read ? 1 : 0;
    if (turn.ten_bit) {
      // 11110, address bits 9:8 and the direction; then address bits 7:0.
      t = pen.Byte(t, static_cast<uint8_t>(0xF0 | ((turn.address >> 7) & 0x6) | direction), turn.address_ack);
      t = pen.Byte(t, static_cast<uint8_t>(turn.address), turn.address_ack);
    } else {
      // A 7-bit address is shifted left past the direction bit; 0x34 written gives 0x68.
      t = pen.Byte(t, static_cast<uint8_t>((turn.address << 1) | direction), turn.address_ack);
    }
  }
  // stretch_ps delays the start of the data byte.
  if (turn.data) t = pen.Byte(t + turn.stretch_ps, *turn.data, turn.data_ack);
  if (turn.stop) t = pen.Stop(t);
  drawn.end_ps = t;
}

void I2cVcdWriter::OnRelease(I2cWireId wire, uint64_t at_ps) {
  Drawn& drawn = Wire(wire);
  // Creates the file if the wire has no turns yet; in that case bit_ps is still 0.
  drawn.end_ps = Pen(*drawn.file, drawn.bit_ps).Stop(at_ps);
}

void I2cVcdWriter::Finish(uint64_t end_ps) {
  std::string failed;
  for (auto& [wire, drawn] : wires_) {
    // Every file is closed even after one fails, and only the first failing path is kept for the
    // error.
    if (!drawn.file->Close(std::max(end_ps, drawn.end_ps) / 1000) && failed.empty()) failed = drawn.file->path();
  }
  if (!failed.empty()) throw std::runtime_error("cannot write " + failed);
}

std::vector<std::string> I2cVcdWriter::FileNames() const {
  std::vector<std::string> names;
  // Names come out in the map's key order for I2cWireId, matching the order promised in the
  // header.
  for (const auto& [wire, drawn] : wires_) names.push_back(FileName(wire));
  return names;
}

}  // namespace vboard
