/*
 * Keeps the registry of device models by name and converts scenario device entries between JSON
 * and I2cDeviceEntry. Parsing picks the model, reads controller and address with defaults, lets
 * the model read its own keys, then reads the faults list. Writing emits the common keys, then the
 * model's keys, then the faults. WithKeys round-trips an entry through that JSON with a merge
 * patch to apply overrides such as a model's fault keys.
 */
#include "vboard/devices/i2c_device_model.h"

#include <cstdio>
#include <cstdlib>

#include "vboard/devices/fuel_gauge.h"
#include "vboard/devices/register_device.h"
#include "vboard/base/scenario_section.h"

namespace vboard {
namespace {

using Models = std::map<std::string, std::unique_ptr<I2cDeviceModel>>;

// Built on first use, so that registrations from other files' static
// objects find it whatever their order.
Models& Registry() {
  // The lambda runs once, on the first call, so the built-in models are present before any
  // registration adds to the map.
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
  // emplace leaves an existing entry in place and returns false, so reusing any name, a built-in
  // one included, aborts.
  if (!Registry().emplace(name, std::move(model)).second) {
    std::fprintf(stderr, "I2C device model '%s' registered twice\n", name.c_str());
    std::abort();
  }
}

std::vector<DeviceFault> ReadDeviceFaults(ScenarioSection& entry, uint64_t seed) {
  std::vector<DeviceFault> faults;
  const nlohmann::json* list = entry.Find("faults");
  if (list == nullptr) return faults;
  if (!list->is_array()) FailScenarioKey(entry.Key("faults"), "expected a list of {\"fault\": \"nak\", \"call\": N}");
  for (size_t i = 0; i < list->size(); ++i) {
    const std::string key = entry.Key("faults") + "[" + std::to_string(i) + "]";
    ScenarioSection s((*list)[i], key);
    DeviceFault fault;
    fault.source = key;
    if (const nlohmann::json* kind = s.Find("fault")) {
      // The key may be omitted, since DeviceFault already names nak; if given, it must be exactly
      // "nak".
      if (!kind->is_string() || *kind != "nak") FailScenarioKey(s.Key("fault"), "expected \"nak\" (refuses its address)");
    }
    fault.schedule = ReadFaultSchedule(s, seed);
    s.Check();
    faults.push_back(std::move(fault));
  }
  return faults;
}

nlohmann::ordered_json DeviceFaultsJson(const std::vector<DeviceFault>& faults) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const DeviceFault& f : faults) {
    nlohmann::ordered_json entry = {{"fault", f.fault}};
    f.schedule.AddKeys(entry);
    out.push_back(entry);
  }
  return out;
}

I2cDeviceEntry ParseI2cDeviceEntry(const nlohmann::json& value, const std::string& path, uint64_t seed) {
  ScenarioSection s(value, path);
  I2cDeviceEntry entry;
  entry.model = kRegisterDeviceModel;
  if (const nlohmann::json* m = s.Find("model")) {
    if (!m->is_string() || FindI2cDeviceModel(m->get<std::string>()) == nullptr) {
      std::string names;
      // Names come in the map's sorted order, for example "fuel_gauge", "register" when only the
      // built-ins exist.
      for (const auto& name : I2cDeviceModelNames()) names += (names.empty() ? "\"" : ", \"") + name + "\"";
      FailScenarioKey(s.Key("model"), "expected one of " + names);
    }
    entry.model = m->get<std::string>();
  }
  // Defaults used when the entry gives no controller or address.
  entry.controller = 2;
  entry.address = 7;
  ReadUnsigned(s, "controller", &entry.controller, 6);
  ReadUnsigned(s, "address", &entry.address, 0x3FF);
  // Cannot be null here: the default model is built in, and a given name was checked above.
  entry.settings = FindI2cDeviceModel(entry.model)->Parse(s);
  entry.faults = ReadDeviceFaults(s, seed);
  s.Check();
  return entry;
}

nlohmann::ordered_json I2cDeviceEntryJson(const I2cDeviceEntry& entry) {
  char address[8];
  std::snprintf(address, sizeof(address), "0x%02X", entry.address);
  nlohmann::ordered_json out = {{"model", entry.model}, {"controller", entry.controller}, {"address", address}};
  const nlohmann::ordered_json keys = entry.settings->ToJson();
  // Model keys follow the common ones; a model key with the same name as a common key would
  // replace it.
  for (const auto& [key, value] : keys.items()) out[key] = value;
  out["faults"] = DeviceFaultsJson(entry.faults);
  return out;
}

I2cDeviceEntry WithKeys(const I2cDeviceEntry& entry, const nlohmann::json& keys) {
  nlohmann::json merged = nlohmann::json::parse(I2cDeviceEntryJson(entry).dump());
  merged.merge_patch(keys);
  I2cDeviceEntry out = ParseI2cDeviceEntry(merged, "device");
  // Faults come from the original entry, not from their reparsed JSON, unless keys replace the
  // list.
  if (!keys.contains("faults")) out.faults = entry.faults;
  return out;
}

}  // namespace vboard
