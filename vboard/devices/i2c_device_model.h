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

// A device placed by a scenario.
struct I2cDeviceEntry {
  std::string model;
  uint32_t controller = 0;
  uint32_t address = 0;
  std::shared_ptr<const I2cDeviceSettings> settings;
};

// The model of that name, or nullptr.
const I2cDeviceModel* FindI2cDeviceModel(const std::string& name);
std::vector<std::string> I2cDeviceModelNames();

// Adds a model under name while the program runs; a name taken twice stops the program.
struct I2cDeviceModelRegistration {
  I2cDeviceModelRegistration(const std::string& name, std::unique_ptr<I2cDeviceModel> model);
};

// The entry at path, "model" defaulting to "register"; throws ScenarioError naming a key.
I2cDeviceEntry ParseI2cDeviceEntry(const nlohmann::json& value, const std::string& path);
// The entry with every key given: model, controller, address, then the model's keys.
nlohmann::ordered_json I2cDeviceEntryJson(const I2cDeviceEntry& entry);
// The entry with keys merged over what it holds, parsed again.
I2cDeviceEntry WithKeys(const I2cDeviceEntry& entry, const nlohmann::json& keys);

}  // namespace vboard
