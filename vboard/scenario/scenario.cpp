/*
 * Reads a JSON scenario document into a Scenario, one top-level key at a time, and closes each
 * nested object's ScenarioSection with Check once its keys are read. Every bad value stops the
 * read through FailScenarioKey with the key's full path, such as firmware.gop.width, so the first
 * fault found is the one reported. Keys are read in code order whatever their order in the
 * document. The seed comes before anything that draws fault schedules from it, and the image list
 * comes before pmic_calls, whose image names are checked against it. ParseScenarioText turns JSON
 * syntax errors into ScenarioError.
 */
#include "vboard/scenario/scenario.h"

#include <fstream>
#include <sstream>

#include "efi/efi_status.h"
#include "vboard/scenario/pmic_call_list.h"
#include "vboard/base/scenario_section.h"
#include "vboard/trace/trace.h"

namespace vboard {
namespace {

using nlohmann::json;

using Section = ScenarioSection;

// Each entry needs a known service, a schedule drawn with seed and an error status; source keeps
// the entry's own key, such as firmware.faults[1].
std::vector<ServiceFault> ReadServiceFaults(const json& value, const std::string& key, uint64_t seed) {
  if (!value.is_array()) FailScenarioKey(key, "expected a list of {\"service\", \"call\", \"status\"}");
  std::vector<ServiceFault> faults;
  for (size_t i = 0; i < value.size(); ++i) {
    Section s(value[i], key + "[" + std::to_string(i) + "]");
    ServiceFault fault;
    fault.source = key + "[" + std::to_string(i) + "]";
    const json* service = s.Find("service");
    if (service == nullptr || !service->is_string() || !ServiceNamed(service->get<std::string>())) {
      FailScenarioKey(s.Key("service"), "expected a service name such as \"BootServices.CreateEvent\"");
    }
    fault.service = service->get<std::string>();
    fault.schedule = ReadFaultSchedule(s, seed);
    const json* status = s.Find("status");
    // Only an error status is accepted: a name in which EFI_ERROR finds no error, such as
    // EFI_SUCCESS or a warning, fails like an unknown name.
    if (status == nullptr || !status->is_string() || !StatusFromName(status->get<std::string>(), &fault.status) ||
        !EFI_ERROR(fault.status)) {
      FailScenarioKey(s.Key("status"), "expected an EFI error status name such as \"EFI_DEVICE_ERROR\"");
    }
    s.Check();
    faults.push_back(fault);
  }
  return faults;
}

void ParseFirmware(const json& value, FirmwareConfig* fw, uint64_t seed) {
  Section s(value, "firmware");
  ReadUnsigned(s, "system_table_revision", &fw->system_table_revision, UINT32_MAX);
  ReadOptional(s, "setup", &fw->setup, [](const json& v) {
    Section setup(v, "firmware.setup");
    SetupVariable var;
    // size may reach 1 << 20 (1048576) and a byte index 1048575; each given byte must lie below
    // size, so size 16 with a byte at index 16 fails.
    ReadUnsigned(setup, "size", &var.size, 1u << 20);
    if (const json* b = setup.Find("bytes")) var.bytes = ScenarioByteMap(*b, setup.Key("bytes"), (1u << 20) - 1);
    for (const auto& [index, byte] : var.bytes) {
      if (index >= var.size) FailScenarioKey(setup.Key("bytes"), "byte " + std::to_string(index) + " lies beyond size");
    }
    setup.Check();
    return var;
  });
  ReadOptional(s, "gop", &fw->gop, [](const json& v) {
    Section gop(v, "firmware.gop");
    GopConfig g;
    ReadUnsigned(gop, "width", &g.width, 8192);
    ReadUnsigned(gop, "height", &g.height, 8192);
    // Checked after both reads, so 0 in either one fails even though the reader allows it.
    if (g.width == 0 || g.height == 0) FailScenarioKey("firmware.gop", "width and height must be at least 1");
    gop.Check();
    return g;
  });
  if (const json* v = s.Find("console")) {
    Section con(*v, "firmware.console");
    ReadUnsigned(con, "columns", &fw->console.columns, 1000);
    ReadUnsigned(con, "rows", &fw->console.rows, 1000);
    con.Check();
  }
  ReadOptionalUnsigned(s, "tsc_table", &fw->tsc_table, UINT64_MAX);
  ReadOptional(s, "platform_info", &fw->platform_info, [](const json& v) {
    Section pi(v, "firmware.platform_info");
    PlatformInfo p;
    ReadUnsigned(pi, "board_type", &p.board_type, 0xFF);
    ReadUnsigned(pi, "board_variant", &p.board_variant, 0xFF);
    ReadUnsigned(pi, "size", &p.size, kMaxPlatformInfoSize);
    pi.Check();
    return p;
  });
  ReadBool(s, "hob_list", &fw->hob_list);
  ReadOptionalUnsigned(s, "policy_flag", &fw->policy_flag, 0xFF);
  ReadOptional(s, "controller_area", &fw->controller_area, [](const json& v) {
    // Each key is a controller number, read through the same unsigned reader as the values and
    // bounded to 6; each value is a base of up to 64 bits.
    if (!v.is_object()) FailScenarioKey("firmware.controller_area", "expected an object of \"controller\": base");
    std::map<uint32_t, uint64_t> area;
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string key = "firmware.controller_area." + it.key();
      area[static_cast<uint32_t>(ScenarioUnsigned(json(it.key()), key, 6))] = ScenarioUnsigned(*it, key, UINT64_MAX);
    }
    return area;
  });
  ReadOptionalUnsigned(s, "pool_fail_at", &fw->pool_fail_at, UINT64_MAX);
  if (const json* v = s.Find("faults")) fw->faults = ReadServiceFaults(*v, "firmware.faults", seed);
  if (const json* v = s.Find("image_code_type")) {
    // Only "runtime" and "boot" are accepted; a non-string fails before any comparison.
    if (!v->is_string() || (*v != "runtime" && *v != "boot")) {
      FailScenarioKey("firmware.image_code_type", "expected \"runtime\" or \"boot\"");
    }
    fw->image_code_type = v->get<std::string>();
  }
  ReadBool(s, "smm", &fw->smm);
  if (const json* v = s.Find("i2c_bus")) {
    Section bus(*v, "firmware.i2c_bus");
    if (const json* c = bus.Find("controllers")) fw->i2c_bus.controllers = ScenarioUnsignedList(*c, bus.Key("controllers"), 6);
    // Unlike fault statuses, any named status is accepted here, success included.
    ReadOptional(bus, "status", &fw->i2c_bus.status, [&bus](const json& st) {
      EFI_STATUS status = 0;
      if (!st.is_string() || !StatusFromName(st.get<std::string>(), &status)) {
        FailScenarioKey(bus.Key("status"), "expected an EFI status name such as \"EFI_DEVICE_ERROR\"");
      }
      return status;
    });
    // Each decoy is its own section: a cid, an optional cidstr that must be a string, and a
    // short_node flag.
    if (const json* d = bus.Find("decoys")) {
      if (!d->is_array()) FailScenarioKey(bus.Key("decoys"), "expected a list");
      for (size_t i = 0; i < d->size(); ++i) {
        Section decoy((*d)[i], bus.Key("decoys") + "[" + std::to_string(i) + "]");
        I2cBusDecoy entry;
        ReadUnsigned(decoy, "cid", &entry.cid, UINT32_MAX);
        if (const json* n = decoy.Find("cidstr")) {
          if (!n->is_string()) FailScenarioKey(decoy.Key("cidstr"), "expected a string");
          entry.cidstr = n->get<std::string>();
        }
        ReadBool(decoy, "short_node", &entry.short_node);
        decoy.Check();
        fw->i2c_bus.decoys.push_back(entry);
      }
    }
    bus.Check();
  }
  s.Check();
}

void ParseChip(const json& value, ChipConfig* chip) {
  Section s(value, "chip");
  // The reader caps tsc_hz at 1e11 and the next line sets the floor, so it must lie between
  // 1000000 and 100000000000.
  ReadUnsigned(s, "tsc_hz", &chip->tsc_hz, 100000000000ULL);
  if (chip->tsc_hz < 1000000) FailScenarioKey("chip.tsc_hz", "expected at least 1000000");
  ReadUnsigned(s, "revision", &chip->revision, 0xFF);
  ReadUnsigned(s, "function_disable", &chip->function_disable, UINT32_MAX);
  ReadBool(s, "pm_decode_enabled", &chip->pm_decode_enabled);
  ReadBool(s, "pm_timer_present", &chip->pm_timer_present);
  ReadUnsigned(s, "pm_timer_start", &chip->pm_timer_start, 0xFFFFFF);
  if (const json* v = s.Find("semaphore")) {
    Section sem(*v, "chip.semaphore");
    ReadBool(sem, "in_use", &chip->semaphore.in_use);
    // The cap is UINT64_MAX / 2000000, about 9.2e12 microseconds.
    ReadOptionalUnsigned(sem, "grant_after_us", &chip->semaphore.grant_after_us, UINT64_MAX / 2000000);
    sem.Check();
  }
  // Controller numbers are bounded to 6 here too.
  if (const json* v = s.Find("pci_hidden")) chip->pci_hidden = ScenarioUnsignedList(*v, "chip.pci_hidden", 6);
  if (const json* v = s.Find("memory_enabled")) {
    if (!v->is_array()) FailScenarioKey("chip.memory_enabled", "expected a list of {controller, bar0, bar1}");
    for (size_t i = 0; i < v->size(); ++i) {
      Section m((*v)[i], "chip.memory_enabled[" + std::to_string(i) + "]");
      MemoryEnabledController entry;
      ReadUnsigned(m, "controller", &entry.controller, 6);
      ReadUnsigned(m, "bar0", &entry.bar0, UINT32_MAX);
      ReadUnsigned(m, "bar1", &entry.bar1, UINT32_MAX);
      m.Check();
      chip->memory_enabled.push_back(entry);
    }
  }
  ReadOptionalUnsigned(s, "i2c_nak_at", &chip->i2c_nak_at, UINT32_MAX);
  // An absent optional never equals 0u, so only an explicit 0 fails; the same holds for
  // i2c_register_nak_at below.
  if (chip->i2c_nak_at == 0u) FailScenarioKey("chip.i2c_nak_at", "expected 1 or more (address phases count from 1)");
  ReadOptionalUnsigned(s, "i2c_register_nak_at", &chip->i2c_register_nak_at, UINT32_MAX);
  if (chip->i2c_register_nak_at == 0u) {
    FailScenarioKey("chip.i2c_register_nak_at", "expected 1 or more (register bytes count from 1)");
  }
  ReadBool(s, "i2c_fifo_holds_until_ack", &chip->i2c_fifo_holds_until_ack);
  if (const json* v = s.Find("i2c_faults")) {
    if (!v->is_array()) FailScenarioKey("chip.i2c_faults", "expected a list of {controller, <fault>: true}");
    // Each entry names a controller up to 6 and sets each of its faults as a flag.
    for (size_t i = 0; i < v->size(); ++i) {
      Section f((*v)[i], "chip.i2c_faults[" + std::to_string(i) + "]");
      I2cFaultConfig entry;
      ReadUnsigned(f, "controller", &entry.controller, 6);
      ReadBool(f, "never_idle", &entry.never_idle);
      ReadBool(f, "never_enables", &entry.never_enables);
      ReadBool(f, "never_disables", &entry.never_disables);
      ReadBool(f, "never_drains", &entry.never_drains);
      ReadBool(f, "tx_full", &entry.tx_full);
      ReadBool(f, "no_read_data", &entry.no_read_data);
      f.Check();
      chip->i2c_faults.push_back(entry);
    }
  }
  s.Check();
}

void ParseI2cDevices(const json& value, std::vector<I2cDeviceEntry>* devices, uint64_t seed) {
  if (!value.is_array()) FailScenarioKey("i2c_devices", "expected a list of devices");
  // The scenario's list replaces whatever devices were already held rather than adding to them.
  devices->clear();
  for (size_t i = 0; i < value.size(); ++i) {
    devices->push_back(ParseI2cDeviceEntry(value[i], "i2c_devices[" + std::to_string(i) + "]", seed));
  }
}

void ParseFuelGauge(const json& value, I2cDeviceEntry* gauge, uint64_t seed) {
  Section s(value, "fuel_gauge");
  // Settings are parsed by the model registered under kFuelGaugeModel, from the same section that
  // then yields the faults.
  gauge->settings = FindI2cDeviceModel(kFuelGaugeModel)->Parse(s);
  gauge->faults = ReadDeviceFaults(s, seed);
  s.Check();
}

}  // namespace

Scenario ParseScenario(const json& document) {
  Scenario sc;
  Section top(document, "");
  // Read first: the faults' draws depend on it.
  if (const json* v = top.Find("seed")) sc.seed = ScenarioUnsigned(*v, "seed", UINT64_MAX);
  // An entry is a bare name or an object with name and optional build and file; images and
  // image_choices each get one element per entry, so they stay parallel.
  if (const json* v = top.Find("images")) {
    if (!v->is_array()) FailScenarioKey("images", "expected a list of image names");
    sc.images.clear();
    sc.image_choices.clear();
    for (size_t i = 0; i < v->size(); ++i) {
      const std::string key = "images[" + std::to_string(i) + "]";
      const json& entry = (*v)[i];
      ImageChoice choice;
      const json* name = &entry;
      if (entry.is_object()) {
        Section image(entry, key);
        name = image.Find("name");
        if (name == nullptr) FailScenarioKey(key + ".name", "expected \"BatteryGate\" or \"ChargerSetup\"");
        if (const json* build = image.Find("build")) {
          // Any build other than "host" or "efi" fails; "efi" selects ImageBuild::Efi and "host"
          // selects ImageBuild::Host.
          if (*build != "host" && *build != "efi") FailScenarioKey(image.Key("build"), "expected \"host\" or \"efi\"");
          choice.build = *build == "efi" ? ImageBuild::Efi : ImageBuild::Host;
        }
        if (const json* file = image.Find("file")) {
          if (!file->is_string() || file->get<std::string>().empty()) FailScenarioKey(image.Key("file"), "expected a file path");
          choice.file = file->get<std::string>();
        }
        image.Check();
      }
      // Applies to both forms; the error names key.name for an object and the entry's own key for
      // a bare string.
      if (!name->is_string() || (*name != "BatteryGate" && *name != "ChargerSetup")) {
        FailScenarioKey(entry.is_object() ? key + ".name" : key, "expected \"BatteryGate\" or \"ChargerSetup\"");
      }
      sc.images.push_back(name->get<std::string>());
      sc.image_choices.push_back(choice);
    }
  }
  if (const json* v = top.Find("max_sim_seconds")) {
    sc.max_sim_seconds = ScenarioDouble(*v, "max_sim_seconds");
    // Written as !(x > 0), so a NaN fails as well as 0 and negatives; the top is 1e7 seconds.
    if (!(sc.max_sim_seconds > 0) || sc.max_sim_seconds > 1e7) FailScenarioKey("max_sim_seconds", "expected 0 < seconds <= 1e7");
  }
  // Firmware, fuel_gauge and i2c_devices take the seed, which is why it is read at the top.
  if (const json* v = top.Find("firmware")) ParseFirmware(*v, &sc.firmware, sc.seed);
  if (const json* v = top.Find("fuel_gauge")) ParseFuelGauge(*v, &sc.fuel_gauge, sc.seed);
  if (const json* v = top.Find("chip")) ParseChip(*v, &sc.chip);
  if (const json* v = top.Find("i2c_devices")) ParseI2cDevices(*v, &sc.i2c_devices, sc.seed);
  // Register numbers come from the object's keys and values from its values, both bounded to 32
  // bits; the map is cleared first so the document's set replaces any earlier one.
  if (const json* v = top.Find("sideband")) {
    if (!v->is_object()) FailScenarioKey("sideband", "expected an object of \"register\": value");
    sc.sideband.clear();
    for (auto it = v->begin(); it != v->end(); ++it) {
      const std::string key = "sideband." + it.key();
      sc.sideband[static_cast<uint32_t>(ScenarioUnsigned(json(it.key()), key, UINT32_MAX))] =
          static_cast<uint32_t>(ScenarioUnsigned(*it, key, UINT32_MAX));
    }
  }
  if (const json* v = top.Find("pmic_calls")) {
    if (!v->is_array()) FailScenarioKey("pmic_calls", "expected a list of operations");
    // Runs after images is read so each call's image can be checked; the parsed list is discarded
    // and the raw JSON kept.
    ParsePmicCalls(*v, sc.images);  // checked now, called after the images return
    sc.pmic_calls = *v;
  }
  if (const json* v = top.Find("expect")) {
    // A null expect counts as no expect section.
    if (!v->is_null()) sc.expect = ParseExpectations(*v);
  }
  top.Check();
  return sc;
}

Scenario ParseScenarioText(const std::string& text) {
  json document;
  try {
    // The whole text is parsed before any field is read, so malformed text never yields a partial
    // Scenario.
    document = json::parse(text);
  } catch (const json::exception& e) {
    // Syntax errors, and numbers beyond a double (out_of_range) alike.
    throw ScenarioError(std::string("scenario is not valid JSON: ") + e.what());
  }
  return ParseScenario(document);
}

Scenario LoadScenarioFile(const std::string& path) {
  std::ifstream in(path);
  // A file that cannot be read is not a scenario error: nothing was wrong in it.
  if (!in) throw std::runtime_error("cannot read scenario file '" + path + "'");
  std::stringstream buffer;
  // The whole file is read into memory before parsing starts.
  buffer << in.rdbuf();
  return ParseScenarioText(buffer.str());
}

}  // namespace vboard
