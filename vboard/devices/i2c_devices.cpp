#include "vboard/devices/i2c_devices.h"

#include "vboard/devices/fuel_gauge.h"
#include "vboard/scenario.h"

namespace vboard {

I2cDevices::I2cDevices(Board& board, const Scenario& scenario) {
  for (const I2cDeviceEntry& entry : scenario.i2c_devices) {
    devices_.push_back({entry.controller, entry.settings->Create(board, entry.address)});
  }
  const I2cDeviceEntry& gauge = scenario.fuel_gauge;
  auto device = gauge.settings->Create(board, gauge.address);
  fuel_gauge_ = dynamic_cast<FuelGauge*>(device.get());
  devices_.push_back({gauge.controller, std::move(device)});
}

I2cDevices::~I2cDevices() = default;

I2cDevice* I2cDevices::Find(uint32_t controller, uint32_t address) {
  for (const Placed& placed : devices_) {
    if (placed.controller == controller && placed.device->address() == address) return placed.device.get();
  }
  return nullptr;
}

}  // namespace vboard
