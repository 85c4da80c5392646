// The devices on the board's I2C buses for one run, built from the
// scenario's i2c_devices entries and its fuel gauge. The chip's controllers
// and the firmware's I2C bus protocol both find them here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vboard/devices/i2c_device.h"
#include "vboard/devices/i2c_device_model.h"

namespace vboard {

class Board;
class FuelGauge;
class Trace;
struct Scenario;

// The "fault" event of a transfer to the device at controller/address that a
// fault refused: the fault's name, the call it hit (counted from 1) and the
// scenario key that planned it.
void TraceI2cDeviceFault(Trace& trace, uint32_t controller, uint32_t address, const std::string& fault,
                         uint64_t call, const std::string& source);

class I2cDevices {
 public:
  I2cDevices(Board& board, const Scenario& scenario);
  ~I2cDevices();

  // The device answering address on controller's bus: the first in scenario
  // order, the fuel gauge after the i2c_devices entries; nullptr if none.
  I2cDevice* Find(uint32_t controller, uint32_t address);
  // The gauge of the scenario's "fuel_gauge" section.
  FuelGauge& fuel_gauge() { return *fuel_gauge_; }

  // Whether a fault of the device's entry refuses the next transfer
  // addressed to it; counts nothing, so a model may ask again.
  bool FaultRefusesNext(const I2cDevice& device) const;
  // Counts a transfer addressed to the device: true, with a fault event
  // traced, when a fault of its entry refuses it.
  bool CountTransfer(const I2cDevice& device);

 private:
  struct Placed {
    uint32_t controller;
    std::unique_ptr<I2cDevice> device;
    std::vector<DeviceFault> faults;
    uint64_t transfers = 0;
  };
  const Placed* PlacedOf(const I2cDevice& device) const;
  const DeviceFault* FaultAt(const Placed& placed, uint64_t transfer) const;

  Board& board_;
  std::vector<Placed> devices_;
  FuelGauge* fuel_gauge_ = nullptr;
};

}  // namespace vboard
