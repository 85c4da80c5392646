// The devices on the board's I2C buses for one run, built from the
// scenario's i2c_devices entries and its fuel gauge. The chip's controllers
// and the firmware's I2C bus protocol both find them here.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vboard/devices/i2c_device.h"

namespace vboard {

class Board;
class FuelGauge;
struct Scenario;

class I2cDevices {
 public:
  I2cDevices(Board& board, const Scenario& scenario);
  ~I2cDevices();

  // The device answering address on controller's bus: the first in scenario
  // order, the fuel gauge after the i2c_devices entries; nullptr if none.
  I2cDevice* Find(uint32_t controller, uint32_t address);
  // The gauge of the scenario's "fuel_gauge" section.
  FuelGauge& fuel_gauge() { return *fuel_gauge_; }

 private:
  struct Placed {
    uint32_t controller;
    std::unique_ptr<I2cDevice> device;
  };
  std::vector<Placed> devices_;
  FuelGauge* fuel_gauge_ = nullptr;
};

}  // namespace vboard
