// Draws every turn on the I2C wires bit by bit into Value Change Dump files
// in a folder: i2c-<n>.vcd (scope i2c<n>) for controller n, and
// i2c-bus-<n>.vcd (scope i2c_bus<n>) for the transfers of the I2C bus
// protocol's instances of controller n. A file is made when its wire first
// carries traffic.
//
// Each bit period T: SCL low for the first half, SDA set at T/4, SCL high
// for the second half. A START takes one period from idle (SDA falls at
// T/2 with SCL high); a repeated START raises SDA, then SCL, then drops SDA
// at 3T/4; a STOP raises SCL at T/2 and then SDA at 3T/4. Between turns of
// an open transfer SCL stays low.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vboard/chip/i2c_wire_observer.h"
#include "vboard/waveform/vcd_file.h"

namespace vboard {

class I2cVcdWriter : public I2cWireObserver {
 public:
  explicit I2cVcdWriter(std::string dir) : dir_(std::move(dir)) {}

  void OnTurn(I2cWireId wire, const I2cWireTurn& turn) override;
  void OnRelease(I2cWireId wire, uint64_t at_ps) override;

  // Ends every file at end_ps, or where its last turn ends if later, and
  // closes it. Throws std::runtime_error naming the first file that could
  // not be written.
  void Finish(uint64_t end_ps);
  // The files made, by name, in wire order.
  std::vector<std::string> FileNames() const;

  static std::string FileName(I2cWireId wire);

 private:
  struct Drawn {
    std::unique_ptr<VcdFile> file;
    uint64_t bit_ps = 0;  // of the last turn, for a release
    uint64_t end_ps = 0;  // where the last turn ends
  };
  Drawn& Wire(I2cWireId wire);

  std::string dir_;
  std::map<I2cWireId, Drawn> wires_;
};

}  // namespace vboard
