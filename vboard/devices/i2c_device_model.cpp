#include "vboard/devices/i2c_device_model.h"

#include <cstdio>
#include <cstdlib>

#include "vboard/devices/fuel_gauge.h"
#include "vboard/devices/register_device.h"
#include "vboard/scenario_section.h"

namespace vboard {
namespace {

using Models = std::map<std::string, std::unique_ptr<I2cDeviceModel>>;

// Built on first use, so that registrations from other files' static
// objects find it whatever their order.
Models& Registry() {
  static Models models = [] {
    Models built_in;
    built_in[kRegisterDeviceModel] = MakeRegisterDeviceModel();
    built_in[kFuelGaugeModel] = MakeFuelGaugeModel();
    return built_in;
  }();
  return models;
}

}  // namespace

const I2cDeviceModel* FindI2cDeviceModel(const std::string& name) {
  auto it = Registry().find(name);
  return it == Registry().end() ? nullptr : it->second.get();
}

std::vector<std::string> I2cDeviceModelNames() {
  std::vector<std::string> names;
  for (const auto& [name, model] : Registry()) names.push_back(name);
  return names;
}

I2cDeviceModelRegistration::I2cDeviceModelRegistration(const std::string& name, std::unique_ptr<I2cDeviceModel> model) {
  if (!Registry().emplace(name, std::move(model)).second) {
    std::fprintf(stderr, "I2C device model '%s' registered twice\n", name.c_str());
    std::abort();
  }
}

I2cDeviceEntry ParseI2cDeviceEntry(const nlohmann::json& value, const std::string& path) {
  ScenarioSection s(value, path);
  I2cDeviceEntry entry;
  entry.model = kRegisterDeviceModel;
  if (const nlohmann::json* m = s.Find("model")) {
    if (!m->is_string() || FindI2cDeviceModel(m->get<std::string>()) == nullptr) {
      std::string names;
      for (const auto& name : I2cDeviceModelNames()) names += (names.empty() ? "\"" : ", \"") + name + "\"";
      FailScenarioKey(s.Key("model"), "expected one of " + names);
    }
    entry.model = m->get<std::string>();
  }
  entry.controller = 2;
  entry.address = 7;
  ReadUnsigned(s, "controller", &entry.controller, 6);
  ReadUnsigned(s, "address", &entry.address, 0x3FF);
  entry.settings = FindI2cDeviceModel(entry.model)->Parse(s);
  s.Check();
  return entry;
}

nlohmann::ordered_json I2cDeviceEntryJson(const I2cDeviceEntry& entry) {
  char address[8];
  std::snprintf(address, sizeof(address), "0x%02X", entry.address);
  nlohmann::ordered_json out = {{"model", entry.model}, {"controller", entry.controller}, {"address", address}};
  const nlohmann::ordered_json keys = entry.settings->ToJson();
  for (const auto& [key, value] : keys.items()) out[key] = value;
  return out;
}

I2cDeviceEntry WithKeys(const I2cDeviceEntry& entry, const nlohmann::json& keys) {
  nlohmann::json merged = nlohmann::json::parse(I2cDeviceEntryJson(entry).dump());
  merged.merge_patch(keys);
  return ParseI2cDeviceEntry(merged, "device");
}

}  // namespace vboard
