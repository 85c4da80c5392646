/*
 * Owns the run's I2C devices. Each is stored with its controller, its faults and a count of
 * transfers addressed to it, and the fuel gauge is appended after the i2c_devices entries. Lookups
 * scan devices_ linearly. FaultRefusesNext checks whether the next transfer number hits a fault
 * schedule without counting, and CountTransfer advances the count and traces the fault it hits.
 */
#include "vboard/devices/i2c_devices.h"

#include "vboard/board/board.h"
#include "vboard/devices/fuel_gauge.h"
#include "vboard/scenario/scenario.h"
#include "vboard/trace/trace.h"
#include "vboard/trace/trace_names.h"

namespace vboard {

void TraceI2cDeviceFault(Trace& trace, uint32_t controller, uint32_t address, const std::string& fault,
                         uint64_t call, const std::string& source) {
  trace.Emit("fault", {{"device", I2cDeviceLabel(controller, address)},
                       {"controller", controller},
                       {"address", address},
                       {"fault", fault},
                       {"call", call},
                       {"source", source}});
}

I2cDevices::I2cDevices(Board& board, const Scenario& scenario) : board_(board) {
  for (const I2cDeviceEntry& entry : scenario.i2c_devices) {
    // Entry order is kept, so Find returns an earlier entry over a later one at the same
    // controller and address.
    devices_.push_back({entry.controller, entry.settings->Create(board, entry.address), entry.faults});
  }
  const I2cDeviceEntry& gauge = scenario.fuel_gauge;
  auto device = gauge.settings->Create(board, gauge.address);
  // Taken before the unique_ptr moves into devices_; the object itself does not move, so the
  // pointer stays valid.
  fuel_gauge_ = dynamic_cast<FuelGauge*>(device.get());
  devices_.push_back({gauge.controller, std::move(device), gauge.faults});
}

I2cDevices::~I2cDevices() = default;

I2cDevice* I2cDevices::Find(uint32_t controller, uint32_t address) {
  for (const Placed& placed : devices_) {
    if (placed.controller == controller && placed.device->address() == address) return placed.device.get();
  }
  return nullptr;
}

const I2cDevices::Placed* I2cDevices::PlacedOf(const I2cDevice& device) const {
  for (const Placed& placed : devices_) {
    if (placed.device.get() == &device) return &placed;
  }
  return nullptr;
}

const DeviceFault* I2cDevices::FaultAt(const Placed& placed, uint64_t transfer) const {
  for (const DeviceFault& fault : placed.faults) {
    // The first fault in entry order whose schedule hits wins.
    if (fault.schedule.Hits(transfer)) return &fault;
  }
  return nullptr;
}

bool I2cDevices::FaultRefusesNext(const I2cDevice& device) const {
  const Placed* placed = PlacedOf(device);
  // Peeks at the number the next transfer would get, leaving the count alone.
  return placed != nullptr && FaultAt(*placed, placed->transfers + 1) != nullptr;
}

bool I2cDevices::CountTransfer(const I2cDevice& device) {
  Placed* placed = const_cast<Placed*>(PlacedOf(device));
  if (placed == nullptr) return false;
  // Incremented first, so the first transfer is call 1.
  const DeviceFault* fault = FaultAt(*placed, ++placed->transfers);
  if (fault == nullptr) return false;
  TraceI2cDeviceFault(board_.trace(), placed->controller, device.address(), fault->fault, placed->transfers,
                      fault->source);
  return true;
}

}  // namespace vboard
