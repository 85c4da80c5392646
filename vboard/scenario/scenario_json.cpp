/*
 * Turns a Scenario back into an ordered JSON document in which every key is present and keys come
 * in a fixed order. ScenarioToJson builds the top level. It hands the firmware and chip sections
 * to FirmwareJson and ChipJson, and the gauge, devices, fault schedules and expectations to their
 * own serializers. An absent optional value is written as null rather than dropped, so the output
 * lists every key. Register numbers, base addresses and masks are written as zero-padded hex
 * strings.
 */
#include "vboard/scenario/scenario_json.h"

#include <cstdio>

#include "vboard/trace/trace.h"

namespace vboard {
namespace {

using Json = nlohmann::ordered_json;

// Formats value as "0x" followed by at least `digits` uppercase hex digits, padded with zeros; a
// wider value is not cut. For example, Hex(0x20046, 8) gives "0x00020046" and Hex(0x11, 2) gives
// "0x11".
std::string Hex(uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// An empty optional becomes null, so the key stays in the output; an engaged optional holding 0
// (the policy_flag default) is written as 0, not null.
template <typename T>
Json OrNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// JSON object keys must be strings, so indices become decimal text: {455: 20} gives {"455": 20}.
// Given a std::map, the keys come out in ascending numeric order, because ordered_json keeps
// insertion order.
template <typename Map>
Json ByteMap(const Map& map) {
  Json out = Json::object();
  for (const auto& [index, value] : map) out[std::to_string(index)] = value;
  return out;
}

Json FirmwareJson(const FirmwareConfig& fw) {
  Json out = Json::object();
  out["system_table_revision"] = Hex(fw.system_table_revision, 8);
  // An absent setup variable is written as null, which differs from a variable with no bytes.
  out["setup"] = fw.setup ? Json{{"size", fw.setup->size}, {"bytes", ByteMap(fw.setup->bytes)}} : Json(nullptr);
  out["gop"] = fw.gop ? Json{{"width", fw.gop->width}, {"height", fw.gop->height}} : Json(nullptr);
  out["console"] = {{"columns", fw.console.columns}, {"rows", fw.console.rows}};
  out["tsc_table"] = OrNull(fw.tsc_table);
  out["platform_info"] = fw.platform_info ? Json{{"board_type", fw.platform_info->board_type},
                                                 {"board_variant", fw.platform_info->board_variant},
                                                 {"size", fw.platform_info->size}}
                                          : Json(nullptr);
  out["hob_list"] = fw.hob_list;
  out["policy_flag"] = OrNull(fw.policy_flag);
  // Bases are keyed by decimal controller number and written as 8-digit hex. A missing area is
  // written as null, which differs from an empty object.
  if (fw.controller_area) {
    Json area = Json::object();
    for (const auto& [controller, base] : *fw.controller_area) area[std::to_string(controller)] = Hex(base, 8);
    out["controller_area"] = area;
  } else {
    out["controller_area"] = nullptr;
  }
  out["pool_fail_at"] = OrNull(fw.pool_fail_at);
  Json faults = Json::array();
  // Each entry gets its service first, then whatever keys its schedule adds, then the status name;
  // ordered_json keeps that order in the output.
  for (const auto& f : fw.faults) {
    Json entry = {{"service", f.service}};
    f.schedule.AddKeys(entry);
    entry["status"] = StatusName(f.status);
    faults.push_back(entry);
  }
  out["faults"] = faults;
  out["image_code_type"] = fw.image_code_type;
  out["smm"] = fw.smm;
  Json decoys = Json::array();
  for (const auto& d : fw.i2c_bus.decoys) {
    decoys.push_back({{"cid", d.cid}, {"cidstr", d.cidstr}, {"short_node", d.short_node}});
  }
  // A forced bus status is written by name, for example "EFI_DEVICE_ERROR"; null means no status
  // was set.
  out["i2c_bus"] = {{"controllers", fw.i2c_bus.controllers},
                    {"status", fw.i2c_bus.status ? Json(StatusName(*fw.i2c_bus.status)) : Json(nullptr)},
                    {"decoys", decoys}};
  return out;
}

// The PM timer start uses 6 hex digits, enough for its 24-bit count; the revision uses 2 and the
// disable mask uses 8.
Json ChipJson(const ChipConfig& chip) {
  Json memory_enabled = Json::array();
  for (const auto& m : chip.memory_enabled) {
    memory_enabled.push_back({{"controller", m.controller}, {"bar0", Hex(m.bar0, 8)}, {"bar1", Hex(m.bar1, 8)}});
  }
  Json faults = Json::array();
  for (const auto& f : chip.i2c_faults) {
    faults.push_back({{"controller", f.controller},
                      {"never_idle", f.never_idle},
                      {"never_enables", f.never_enables},
                      {"never_disables", f.never_disables},
                      {"never_drains", f.never_drains},
                      {"tx_full", f.tx_full},
                      {"no_read_data", f.no_read_data}});
  }
  return Json{{"tsc_hz", chip.tsc_hz},
              {"revision", Hex(chip.revision, 2)},
              {"function_disable", Hex(chip.function_disable, 8)},
              {"pm_decode_enabled", chip.pm_decode_enabled},
              {"pm_timer_present", chip.pm_timer_present},
              {"pm_timer_start", Hex(chip.pm_timer_start, 6)},
              {"semaphore", {{"in_use", chip.semaphore.in_use}, {"grant_after_us", OrNull(chip.semaphore.grant_after_us)}}},
              {"pci_hidden", chip.pci_hidden},
              {"memory_enabled", memory_enabled},
              {"i2c_faults", faults},
              {"i2c_nak_at", OrNull(chip.i2c_nak_at)},
              {"i2c_register_nak_at", OrNull(chip.i2c_register_nak_at)},
              {"i2c_fifo_holds_until_ack", chip.i2c_fifo_holds_until_ack}};
}

}  // namespace

Json ScenarioToJson(const Scenario& sc) {
  Json devices = Json::array();
  for (const auto& d : sc.i2c_devices) devices.push_back(I2cDeviceEntryJson(d));
  Json sideband = Json::object();
  // The register 0x137 with value 0x64000000 becomes "0x137": "0x64000000".
  for (const auto& [reg, value] : sc.sideband) sideband[Hex(reg, 3)] = Hex(value, 8);
  // The gauge section is the settings' own JSON with a "faults" key appended after it.
  Json gauge = sc.fuel_gauge.settings->ToJson();
  gauge["faults"] = DeviceFaultsJson(sc.fuel_gauge.faults);
  Json images = Json::array();
  for (size_t i = 0; i < sc.images.size(); ++i) {
    // Images beyond the end of image_choices are treated as the default choice.
    const ImageChoice choice = i < sc.image_choices.size() ? sc.image_choices[i] : ImageChoice{};
    // The default choice (host build, no file) is written as a bare name such as "BatteryGate";
    // any other choice becomes an object, and "file" is added only when a file is set.
    if (choice.build == ImageBuild::Host && choice.file.empty()) {
      images.push_back(sc.images[i]);
      continue;
    }
    Json entry{{"name", sc.images[i]}, {"build", ImageBuildName(choice.build)}};
    if (!choice.file.empty()) entry["file"] = choice.file;
    images.push_back(entry);
  }
  return Json{{"images", images},
              {"seed", sc.seed},
              {"max_sim_seconds", sc.max_sim_seconds},
              {"firmware", FirmwareJson(sc.firmware)},
              {"fuel_gauge", gauge},
              {"chip", ChipJson(sc.chip)},
              {"i2c_devices", devices},
              {"sideband", sideband},
              {"pmic_calls", sc.pmic_calls},
              {"expect", sc.expect.ToJson()}};
}

}  // namespace vboard
