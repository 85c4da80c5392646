// Kinds of I2C device a scenario can place on the board, by name.
//
// A scenario's i2c_devices entry is {"model": NAME, "controller": N,
// "address": A, ...}; the keys after those belong to the model, which reads
// and checks them (I2cDeviceModel::Parse) into settings that build the
// device for each run and write the entry back. "register" (the default,
// vboard/devices/register_device.*) and "fuel_gauge"
// (vboard/devices/fuel_gauge.*) are built in; any other file can add a
// model by defining one I2cDeviceModelRegistration object.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vboard/devices/i2c_device.h"
#include "vboard/base/fault_schedule.h"

namespace vboard {

class Board;
class ScenarioSection;

// One device's model-specific settings, as parsed; shared by the copies of a scenario.
class I2cDeviceSettings {
 public:
  virtual ~I2cDeviceSettings() = default;
  // Every model key with its value, so that parsing it back gives the same settings.
  virtual nlohmann::ordered_json ToJson() const = 0;
  // The device for a run on board.
  virtual std::unique_ptr<I2cDevice> Create(Board& board, uint32_t address) const = 0;
};

// A misbehaviour a model offers to the fault sweep: these keys merged into
// the device's entry.
struct I2cDeviceFault {
  std::string name;
  nlohmann::json keys;
};

class I2cDeviceModel {
 public:
  virtual ~I2cDeviceModel() = default;
  // Reads the model's keys of an entry (or of the top-level section the
  // model owns); throws ScenarioError naming a key for a bad value. Keys not
  // read are reported unknown by the caller.
  virtual std::shared_ptr<const I2cDeviceSettings> Parse(ScenarioSection& entry) const = 0;
  virtual std::vector<I2cDeviceFault> Faults() const { return {}; }
};

// A fault of one device, from its entry's "faults" list: {"fault": "nak",
// <schedule keys>}. The calls of a device are the transfers addressed to it:
// each address phase on a controller's bus that names it, and each request
// of the I2C bus protocol that reaches it.
struct DeviceFault {
  std::string fault = "nak";  // the device refuses its address (no acknowledge)
  FaultSchedule schedule;
  std::string source;  // the entry's scenario key, "fuel_gauge.faults[0]"
};

// A device placed by a scenario.
struct I2cDeviceEntry {
  std::string model;
  uint32_t controller = 0;
  uint32_t address = 0;
  std::shared_ptr<const I2cDeviceSettings> settings;
  std::vector<DeviceFault> faults;
};

// The "faults" key of a device's entry (any model); throws ScenarioError naming a key.
std::vector<DeviceFault> ReadDeviceFaults(ScenarioSection& entry, uint64_t seed);
nlohmann::ordered_json DeviceFaultsJson(const std::vector<DeviceFault>& faults);

// The model of that name, or nullptr.
const I2cDeviceModel* FindI2cDeviceModel(const std::string& name);
std::vector<std::string> I2cDeviceModelNames();

// Adds a model under name while the program runs; a name taken twice stops the program.
struct I2cDeviceModelRegistration {
  I2cDeviceModelRegistration(const std::string& name, std::unique_ptr<I2cDeviceModel> model);
};

// The entry at path, "model" defaulting to "register"; throws ScenarioError naming a key.
// seed: the scenario's, for faults given a probability.
I2cDeviceEntry ParseI2cDeviceEntry(const nlohmann::json& value, const std::string& path, uint64_t seed = 0);
// The entry with every key given: model, controller, address, then the model's keys.
nlohmann::ordered_json I2cDeviceEntryJson(const I2cDeviceEntry& entry);
// The entry with keys merged over what it holds, parsed again; its faults
// stay unless keys give "faults".
I2cDeviceEntry WithKeys(const I2cDeviceEntry& entry, const nlohmann::json& keys);

}  // namespace vboard
