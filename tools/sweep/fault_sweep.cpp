#include "tools/sweep/fault_sweep.h"

#include <memory>
#include <sstream>

#include "efi/efi_status.h"
#include "vboard/chip/chip.h"
#include "vboard/chip/i2c_controller_model.h"
#include "vboard/devices/i2c_device_model.h"
#include "vboard/firmware/firmware.h"

namespace sweep {
namespace {

using vboard::Outcome;
using vboard::Scenario;
using vboard::Session;

size_t One(Session&) { return 1; }

FaultClass Variant(const std::string& name, std::function<void(Scenario&)> change, std::set<Outcome> allowed,
                   std::set<std::string> bases = {}) {
  return FaultClass{name, One, [change](Scenario& s, size_t) { change(s); }, std::move(bases), std::move(allowed)};
}

PointResult RunPoint(const BaseScenario& base, const FaultClass& fault, size_t point,
                     const vboard::SessionOptions& options) {
  PointResult r;
  r.base = base.name;
  r.fault = fault.name;
  r.point = point;
  Scenario scenario = vboard::ParseScenarioText(base.json);
  fault.inject(scenario, point);
  Session session(scenario, options);
  const vboard::RunResult result = session.Run();
  r.outcome = result.outcome;
  r.leaked = result.leaked_allocations;
  r.invalid_frees = result.invalid_frees;
  std::ostringstream why;
  // Both drivers return EFI_SUCCESS on every path they return from.
  for (const auto& image : result.images) {
    if (image.returned && image.status != EFI_SUCCESS) {
      why << image.name << " returned " << vboard::StatusName(image.status) << "; ";
    }
  }
  if (!fault.allowed.count(r.outcome)) why << "outcome " << vboard::OutcomeName(r.outcome) << " not allowed; ";
  if (r.leaked > fault.kept_by_fault) why << r.leaked << " pool blocks leaked; ";
  if (r.invalid_frees != 0) why << r.invalid_frees << " invalid frees; ";
  r.why = why.str();
  r.passed = r.why.empty();
  return r;
}

constexpr unsigned kPmicBoardTypes = 5;
// Function-disable bit of I2C controller 0; controller n is bit 25 + n.
constexpr unsigned kFirstI2cDisableBit = 25;

std::string PmicBaseName(unsigned board_type) { return "PMIC set " + std::to_string(board_type) + " Initialize"; }

std::set<std::string> PmicBaseNames() {
  std::set<std::string> names;
  for (unsigned t = 0; t < kPmicBoardTypes; ++t) names.insert(PmicBaseName(t));
  return names;
}

// Faults of the chip's I2C controllers and of the bus semaphore. The
// drivers that reach the controllers must end whatever the hardware does.
void AddI2cControllerClasses(std::vector<FaultClass>& classes, const std::set<std::string>& i2c_users,
                             const std::set<Outcome>& boots) {
  classes.push_back(FaultClass{
      "I2C address phase N gets no acknowledge",
      [](Session& base) { return static_cast<size_t>(base.board().chip().i2c()->AddressPhases()); },
      [](Scenario& s, size_t n) { s.chip.i2c_nak_at = n; },
      i2c_users,
      boots});
  // The device takes its address and refuses the register byte: the abort
  // rises at that byte's acknowledge bit, a byte after the address's.
  classes.push_back(FaultClass{
      "I2C register byte N gets no acknowledge",
      [](Session& base) { return static_cast<size_t>(base.board().chip().i2c()->RegisterBytes()); },
      [](Scenario& s, size_t n) { s.chip.i2c_register_nak_at = n; },
      i2c_users,
      boots});
  struct ControllerFault {
    const char* name;
    bool vboard::I2cFaultConfig::*flag;
  };
  constexpr ControllerFault kControllerFaults[] = {
      {"never goes idle", &vboard::I2cFaultConfig::never_idle},
      {"never raises enable status", &vboard::I2cFaultConfig::never_enables},
      {"never drops enable status", &vboard::I2cFaultConfig::never_disables},
      {"never drains", &vboard::I2cFaultConfig::never_drains},
      {"transmit FIFO always full", &vboard::I2cFaultConfig::tx_full},
      {"read byte never comes", &vboard::I2cFaultConfig::no_read_data},
  };
  for (const uint32_t controller : {2u, 6u}) {
    const std::string which = "I2C controller " + std::to_string(controller) + " ";
    for (const ControllerFault& fault : kControllerFaults) {
      classes.push_back(Variant(which + fault.name,
                                [controller, flag = fault.flag](Scenario& s) {
                                  vboard::I2cFaultConfig f;
                                  f.controller = controller;
                                  f.*flag = true;
                                  s.chip.i2c_faults.push_back(f);
                                },
                                boots, i2c_users));
    }
    classes.push_back(Variant(which + "disabled",
                              [controller](Scenario& s) { s.chip.function_disable |= 1u << (kFirstI2cDisableBit + controller); },
                              boots, i2c_users));
    classes.push_back(Variant(which + "hidden from configuration",
                              [controller](Scenario& s) { s.chip.pci_hidden.push_back(controller); }, boots,
                              i2c_users));
  }
  classes.push_back(Variant("bus semaphore never granted",
                            [](Scenario& s) { s.chip.semaphore.grant_after_us.reset(); }, boots, i2c_users));
}

// Bases of one driver, and the outcomes it defines.
struct Drivers {
  std::set<std::string> bases;
  std::set<Outcome> allowed;
};

// The Nth call of each firmware service the images call fails with the
// service's usual error; every call point of a base run is one point. The
// gate either boots or shuts down (a battery it cannot read counts as empty),
// ChargerSetup and the PMIC sets always let the boot go on.
void AddServiceClasses(std::vector<FaultClass>& classes) {
  const Drivers kDrivers[] = {
      {{"BatteryGate charging", "BatteryGate no charger"}, {Outcome::Boot, Outcome::Shutdown}},
      {{"ChargerSetup", "ChargerSetup in SMM"}, {Outcome::Boot}},
      {PmicBaseNames(), {Outcome::Boot}},
  };
  for (const vboard::ServiceInfo& info : vboard::kServices) {
    for (const Drivers& drivers : kDrivers) {
      FaultClass c;
      c.name = std::string(info.name) + " call N fails (" + vboard::StatusName(info.usual_error) + ")";
      c.count_points = [service = info.service](Session& base) {
        return static_cast<size_t>(base.board().firmware().ServiceCalls(service));
      };
      c.inject = [info](Scenario& s, size_t n) {
        const std::string source = "firmware.faults[" + std::to_string(s.firmware.faults.size()) + "]";
        s.firmware.faults.push_back(vboard::SingleCallFault(info.name, n, info.usual_error, source));
      };
      c.bases = drivers.bases;
      c.allowed = drivers.allowed;
      // A FreePool that fails frees nothing: that block is the firmware's loss.
      c.kept_by_fault = info.service == vboard::Service::kFreePool ? 1 : 0;
      classes.push_back(std::move(c));
    }
  }
}

// The devices of a scenario in the order the board searches them: the
// i2c_devices entries, then the fuel gauge.
std::vector<vboard::I2cDeviceEntry*> Devices(Scenario& s) {
  std::vector<vboard::I2cDeviceEntry*> out;
  for (auto& entry : s.i2c_devices) out.push_back(&entry);
  out.push_back(&s.fuel_gauge);
  return out;
}

// Whether the run addressed the device, on the wire or through the bus protocol.
bool Addressed(Session& run, const vboard::I2cDeviceEntry& device) {
  for (const auto& e : run.board().trace().Events()) {
    const bool i2c = e["kind"] == "i2c" || e["kind"] == "i2c_bus_request";
    if (i2c && e["controller"] == device.controller && e["address"] == device.address) return true;
  }
  return false;
}

// The devices of a model that the base run addressed, in search order.
std::vector<size_t> AddressedDevices(Session& run, const std::string& model) {
  Scenario scenario = run.board().scenario();
  std::vector<size_t> out;
  const auto devices = Devices(scenario);
  for (size_t i = 0; i < devices.size(); ++i) {
    if (devices[i]->model == model && Addressed(run, *devices[i])) out.push_back(i);
  }
  return out;
}

// Each fault every device model offers, on each device of that model the
// base run talks to (point n: the nth such device).
void AddDeviceClasses(std::vector<FaultClass>& classes, const std::vector<Drivers>& drivers) {
  for (const std::string& model : vboard::I2cDeviceModelNames()) {
    for (const vboard::I2cDeviceFault& fault : vboard::FindI2cDeviceModel(model)->Faults()) {
      for (const Drivers& d : drivers) {
        FaultClass c;
        c.name = "I2C device (" + model + ") " + fault.name;
        // The sweep counts a base's points, then injects them, before the next base.
        auto addressed = std::make_shared<std::vector<size_t>>();
        c.count_points = [model, addressed](Session& base) {
          *addressed = AddressedDevices(base, model);
          return addressed->size();
        };
        c.inject = [addressed, keys = fault.keys](Scenario& s, size_t n) {
          vboard::I2cDeviceEntry& device = *Devices(s).at(addressed->at(n - 1));
          device = vboard::WithKeys(device, keys);
        };
        c.bases = d.bases;
        c.allowed = d.allowed;
        classes.push_back(std::move(c));
      }
    }
  }
}

}  // namespace

std::vector<BaseScenario> DefaultBases() {
  std::vector<BaseScenario> bases = {
      {"BatteryGate charging",
       R"({"images": ["BatteryGate"], "firmware": {"setup": {"bytes": {"455": 20, "456": 1}}},
           "fuel_gauge": {"soc": 15, "charger_status": 1, "soc_per_second": 1}, "pmic_calls": []})"},
      {"BatteryGate no charger",
       R"({"images": ["BatteryGate"], "fuel_gauge": {"soc": 5, "charger_status": 0}, "pmic_calls": []})"},
      {"ChargerSetup", R"({"images": ["ChargerSetup"], "pmic_calls": []})"},
      {"ChargerSetup in SMM", R"({"images": ["ChargerSetup"], "firmware": {"smm": true}, "pmic_calls": []})"},
  };
  // Each board's PMIC set, selected by BatteryGate (gate off) and initialised
  // through the runner, with every device the sets talk to present.
  for (unsigned t = 0; t < kPmicBoardTypes; ++t) {
    bases.push_back({PmicBaseName(t), R"({"images": ["BatteryGate"],
        "firmware": {"platform_info": {"board_type": )" + std::to_string(t) + R"(}},
        "i2c_devices": [{"controller": 6, "address": "0x5E"}, {"controller": 6, "address": "0x6E"},
                        {"controller": 6, "address": "0x34"}, {"controller": 2, "address": "0x6B"}],
        "pmic_calls": ["Initialize"]})"});
  }
  return bases;
}

std::vector<FaultClass> DefaultFaultClasses() {
  const std::set<Outcome> boot_or_shutdown = {Outcome::Boot, Outcome::Shutdown};
  const std::set<std::string> gate = {"BatteryGate charging", "BatteryGate no charger"};
  std::vector<FaultClass> classes;
  AddServiceClasses(classes);
  // Without a picture the gate lets the boot go on; without a charger it never gets to the picture.
  classes.push_back(Variant("no graphics output", [](Scenario& s) { s.firmware.gop.reset(); }, {Outcome::Boot},
                            {"BatteryGate charging"}));
  classes.push_back(Variant("no graphics output", [](Scenario& s) { s.firmware.gop.reset(); }, {Outcome::Shutdown},
                            {"BatteryGate no charger"}));
  classes.push_back(Variant("no HOB list", [](Scenario& s) { s.firmware.hob_list = false; }, boot_or_shutdown));
  classes.push_back(
      Variant("no platform-information record", [](Scenario& s) { s.firmware.platform_info.reset(); }, boot_or_shutdown));
  classes.push_back(Variant("\"Setup\" absent", [](Scenario& s) { s.firmware.setup.reset(); }, {Outcome::Boot}, gate));
  classes.push_back(Variant("\"Setup\" short (100 bytes)",
                            [](Scenario& s) { s.firmware.setup = vboard::SetupVariable{100, {}}; }, {Outcome::Boot},
                            gate));
  classes.push_back(Variant("\"Setup\" too large (2000 bytes)",
                            [](Scenario& s) {
                              s.firmware.setup = vboard::SetupVariable{2000, {{455, 20}, {456, 1}}};
                            },
                            {Outcome::Boot}, gate));
  for (const EFI_STATUS status : {EFI_DEVICE_ERROR, EFI_TIMEOUT, EFI_NOT_FOUND, EFI_NO_RESPONSE, EFI_INVALID_PARAMETER,
                                  EFI_UNSUPPORTED, EFI_NOT_READY, EFI_OUT_OF_RESOURCES, EFI_ABORTED}) {
    // A fuel gauge that cannot be read gives no charger and a charge of 0: shutdown.
    classes.push_back(Variant("I2C bus protocol returns " + vboard::StatusName(status),
                              [status](Scenario& s) { s.firmware.i2c_bus.status = status; }, {Outcome::Shutdown},
                              gate));
  }
  // ChargerSetup returns whatever the bus does; a PMIC primitive resets the
  // platform when the semaphore guarding controller 6 times out.
  AddI2cControllerClasses(classes, {"ChargerSetup"}, {Outcome::Boot});
  AddI2cControllerClasses(classes, PmicBaseNames(), {Outcome::Boot, Outcome::Reset});
  classes.push_back(Variant("I2C bus protocol absent", [](Scenario& s) { s.firmware.i2c_bus.controllers.clear(); },
                            {Outcome::Shutdown}, gate));
  // A gauge that does not answer reads as empty with no charger: the gate
  // shuts down (the PMIC bases boot through the gate too). ChargerSetup and
  // the PMIC sets treat a silent or slow device as they treat a failing bus.
  AddDeviceClasses(classes, {{gate, {Outcome::Shutdown}},
                             {{"ChargerSetup", "ChargerSetup in SMM"}, {Outcome::Boot}},
                             {PmicBaseNames(), {Outcome::Boot, Outcome::Reset, Outcome::Shutdown}}});
  return classes;
}

std::vector<BaseScenario> QuickBases() {
  const std::set<std::string> quick = {"BatteryGate charging", "BatteryGate no charger", "ChargerSetup",
                                       "ChargerSetup in SMM",  "PMIC set 1 Initialize",  "PMIC set 4 Initialize"};
  std::vector<BaseScenario> bases;
  for (const auto& base : DefaultBases()) {
    if (quick.count(base.name)) bases.push_back(base);
  }
  return bases;
}

SweepReport RunSweep(const std::vector<BaseScenario>& bases, const std::vector<FaultClass>& classes,
                     size_t max_points_per_class, const vboard::SessionOptions& options) {
  SweepReport report;
  for (const FaultClass& fault : classes) {
    for (const BaseScenario& base : bases) {
      if (!fault.bases.empty() && !fault.bases.count(base.name)) continue;
      size_t points = 0;
      {
        Session base_run(vboard::ParseScenarioText(base.json), options);
        base_run.Run();
        points = fault.count_points(base_run);
      }
      ClassSummary summary{base.name, fault.name, 0, {}, 0};
      const size_t step = max_points_per_class == 0 || points <= max_points_per_class
                              ? 1
                              : (points + max_points_per_class - 1) / max_points_per_class;
      for (size_t point = 1; point <= points; point += step) {
        PointResult r = RunPoint(base, fault, point, options);
        ++summary.points;
        ++summary.outcomes[vboard::OutcomeName(r.outcome)];
        if (!r.passed) ++summary.failures;
        report.points.push_back(std::move(r));
      }
      report.failures += summary.failures;
      report.classes.push_back(std::move(summary));
    }
  }
  return report;
}

std::string SweepReport::Markdown() const {
  std::ostringstream out;
  out << "| base scenario | fault | points injected | outcomes | failures |\n";
  out << "|---|---|---|---|---|\n";
  size_t total = 0;
  for (const auto& c : classes) {
    if (c.points == 0) continue;  // the base never calls that service
    std::ostringstream outcomes;
    for (const auto& [name, count] : c.outcomes) outcomes << (outcomes.tellp() > 0 ? ", " : "") << name << " " << count;
    out << "| " << c.base << " | " << c.fault << " | " << c.points << " | " << outcomes.str() << " | " << c.failures
        << " |\n";
    total += c.points;
  }
  size_t hangs = 0;
  size_t leaked = 0;
  size_t invalid_frees = 0;
  for (const auto& p : points) {
    if (p.outcome == vboard::Outcome::Timeout) ++hangs;
    leaked += p.leaked;
    invalid_frees += p.invalid_frees;
  }
  out << "\nRuns: " << total << ". Failures: " << failures << ". Runs that hit the time limit: " << hangs
      << ". Pool blocks leaked: " << leaked << ". Invalid frees: " << invalid_frees << ".\n";
  for (const auto& p : points) {
    if (!p.passed) out << "- FAILED: " << p.base << " / " << p.fault << " point " << p.point << ": " << p.why << "\n";
  }
  return out.str();
}

}  // namespace sweep
