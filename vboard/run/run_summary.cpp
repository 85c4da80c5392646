/*
 * Derives the explanations in the run summary from the run's trace events: the gate's decision,
 * the charger setup, per-device I2C counts, per-PMIC-call access counts, the injected faults and a
 * sentence for the outcome. Each function makes its own pass over the event list. ExplainGate and
 * ExplainChargerSetup first keep only the events whose caller is their image's name, and return
 * null when that image never started. Decisions are recognised from exact console texts and from
 * fixed controller and address pairs, so they depend on those strings and on the event fields
 * kind, caller, t_us, ack, data and status.
 */
#include "vboard/run/run_summary.h"

#include <cstdio>
#include <map>
#include <utility>

#include "vboard/run/i2c_summary.h"
#include "vboard/trace/trace_names.h"

namespace vboard {
namespace {

// The gate's console messages that tell which way it went (its own words,
// without the line feeds around them).
constexpr const char* kAboveText = "Battery charge is above critical.";
constexpr const char* kBelowText = "Battery charge is below critical.";
constexpr const char* kWaitText = "Please wait while Battery is Charged";
constexpr const char* kPlugInText = "Please plugin the charger";
constexpr const char* kNoGopText = "GOP could not be located!";

// The fuel-gauge path's own error messages: any of them means the reads gave 0.
constexpr const char* kFuelGaugeErrorTexts[] = {
    "Failed to allocate resource for parsing command.",
    "Invalid controller ID.",
    "Failed to locate i2c bus protocol.",
    "Error -- I2C device not found.",
    "ERROR - This platform does not support this device!",
    "ERROR - I2C synchronous request error, Status: ",
};

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Strips CR, LF and spaces at both ends. An all-blank text becomes empty, because both searches
// give npos and both erases then clear it.
std::string Trimmed(std::string text) {
  const char* space = "\r\n ";
  text.erase(0, text.find_first_not_of(space));
  const size_t last = text.find_last_not_of(space);
  text.erase(last == std::string::npos ? 0 : last + 1);
  return text;
}

// A missing or non-string status is not an error. Names that start with EFI_WARN count as success,
// like EFI_SUCCESS.
bool IsErrorStatus(const Json& status) {
  if (!status.is_string()) return false;
  const std::string name = status.get<std::string>();
  return name != "EFI_SUCCESS" && name.rfind("EFI_WARN", 0) != 0;
}

// 12,345,678 us gives "12.3 s".
std::string Seconds(double us) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f s", us / 1e6);
  return text;
}

// Events without a caller match only an empty caller name.
std::vector<Json> CalledBy(const std::vector<Json>& events, const std::string& caller) {
  std::vector<Json> out;
  for (const auto& e : events) {
    if (e.value("caller", "") == caller) out.push_back(e);
  }
  return out;
}

// "Limit is 20. Current Battery Charge is 15." -> {20, 15}
std::pair<int, int> LimitAndCharge(const std::string& text) {
  // Each value stays -1 when the phrase is missing or sscanf stops early. "Limit is 20." alone
  // gives {20, -1}.
  int limit = -1;
  int charge = -1;
  const size_t at = text.find("Limit is ");
  if (at != std::string::npos) std::sscanf(text.c_str() + at, "Limit is %d. Current Battery Charge is %d", &limit, &charge);
  return {limit, charge};
}

}  // namespace

// Collects the gate's signals in one pass over its own events, then picks a decision from them in
// a fixed order of precedence. The decision and reason come first in the result, followed by the
// numbers found (limit, soc, charger status, times) and any fuel-gauge failure.
Json ExplainGate(const std::vector<Json>& all_events, const std::string& outcome, bool image_returned) {
  const std::vector<Json> events = CalledBy(all_events, "BatteryGate");
  bool started = false;
  for (const auto& e : events) started |= e["kind"] == "image_start";
  if (!started) return nullptr;

  Json setup_status = nullptr;
  const Json* decided = nullptr;
  bool above = false, wait = false, plug_in = false, no_gop = false;
  std::string gauge_failure;    // the fuel-gauge path's own message, in its words
  std::string request_failure;  // else a bus-protocol request that failed
  const Json* charged = nullptr;  // the timer tick that found the charge at the limit
  const Json* first_request = nullptr;
  double ended_us = -1;
  for (const auto& e : events) {
    const std::string kind = e["kind"];
    // Only the first read of "Setup" counts.
    if (kind == "variable_read" && e["name"] == "Setup" && setup_status.is_null()) setup_status = e["status"];
    if (kind == "i2c_bus_request") {
      if (first_request == nullptr) first_request = &e;
      // Only the first failing request is kept. It is used only when the console shows none of the
      // fuel-gauge error texts.
      if (IsErrorStatus(e["status"]) && request_failure.empty()) request_failure = "request " + e["status"].get<std::string>();
    }
    // The notification that finds the charge at the limit cancels its timer;
    // the gate closes it after the screen returned.
    const bool timer_stopped =
        kind == "timer" && (e["action"] == "close" || (e["action"] == "set" && e.value("type", "") == "cancel"));
    // The first timer close, or the first cancelling set, is taken as the tick that found the
    // charge at the limit.
    if (timer_stopped && charged == nullptr) charged = &e;
    // Each image_return overwrites this value, so the last one in the gate's events wins. It stays
    // -1 if there is none.
    if (kind == "image_return") ended_us = e["t_us"];
    if (kind != "console") continue;
    const std::string text = Trimmed(e["text"]);
    // The last above or below line decides, and "above" follows that same line.
    if (Contains(text, kAboveText) || Contains(text, kBelowText)) {
      decided = &e;
      above = Contains(text, kAboveText);
    }
    wait |= Contains(text, kWaitText);
    plug_in |= Contains(text, kPlugInText);
    no_gop |= Contains(text, kNoGopText);
    for (const char* error : kFuelGaugeErrorTexts) {
      // The whole trimmed console line is kept, in quotes, from the first line that contains any
      // of the error texts.
      if (Contains(text, error) && gauge_failure.empty()) gauge_failure = "\"" + text + "\"";
    }
  }

  if (gauge_failure.empty()) gauge_failure = request_failure;
  Json gate = Json::object();
  std::string decision;
  std::string reason;
  const std::string setup_note =
      setup_status.is_string() && setup_status != "EFI_SUCCESS"
          ? "\"Setup\" could not be read (" + setup_status.get<std::string>() + "); "
          : "";
  if (decided == nullptr) {
    // With no above or below line, a returned image is reported as disabled. A run that stopped
    // first is undecided.
    if (image_returned) {
      decision = "disabled";
      reason = setup_note + "\"Setup\" byte 456 (enable) is not 1: no fuel-gauge read, the boot went on";
    } else {
      decision = "undecided";
      reason = "the run ended (" + outcome + ") before the gate decided";
    }
  } else {
    // "Battery charge is below critical. Limit is 20. Current Battery Charge is 15." gives limit
    // 20 and soc 15.
    const auto [limit, charge] = LimitAndCharge(Trimmed((*decided)["text"]));
    gate["limit"] = limit;
    gate["soc"] = charge;
    // The charger status comes from the first bus request only, and only when that event carries
    // one.
    if (first_request != nullptr && first_request->contains("charger_status")) {
      gate["charger_status"] = (*first_request)["charger_status"];
    }
    gate["decided_us"] = (*decided)["t_us"];
    const std::string failing = gauge_failure.empty() ? "" : "fuel gauge failing (" + gauge_failure + "), read as charge 0 and no charger; ";
    const std::string below = "charge " + std::to_string(charge) + " below limit " + std::to_string(limit);
    // The checks run in order: above, then plug-in, then wait with no GOP, then wait with a
    // returned image, then wait alone. A run that printed both the wait text and the no-GOP text
    // is "no graphics output" even if the image returned.
    if (above) {
      decision = "charge sufficient";
      reason = failing + "charge " + std::to_string(charge) + " at or above limit " + std::to_string(limit) +
               ": the boot went on";
    } else if (plug_in) {
      decision = "shutdown";
      reason = failing + below + ", no charger (charger status 0): asked for one, waited 10 s and shut the platform down";
    } else if (wait && no_gop) {
      decision = "no graphics output";
      reason = failing + below + " with a charger, but no graphics output: the charging screen gave up after 10 s and "
                                 "the boot went on below the limit";
    } else if (wait && image_returned) {
      decision = "waited until charged";
      reason = below + " with a charger: waited";
      if (charged != nullptr) {
        gate["charged_us"] = (*charged)["t_us"];
        reason += "; the timer tick at " + Seconds((*charged)["t_us"]) + " found the charge at the limit";
      }
      reason += "; the boot went on at the end of the animation pass, at " + Seconds(ended_us);
    } else if (wait) {
      decision = "still waiting";
      reason = below + " with a charger: the run ended (" + outcome +
               (outcome == "timeout" ? ": time limit reached" : "") + ") while the gate waited";
    } else {
      decision = "undecided";
      reason = failing + below + ": the run ended (" + outcome + ")";
    }
    // In the decided branches, any failed "Setup" read is prefixed here. That is why the
    // sufficient and shutdown reasons above do not include it themselves.
    if (!setup_note.empty()) reason = setup_note + reason;
  }
  if (!gauge_failure.empty()) gate["fuel_gauge_failure"] = gauge_failure;
  Json out = {{"decision", decision}, {"reason", reason}};
  // The gate's numbers are merged after decision and reason, so they follow them in the output.
  out.update(gate);
  return out;
}

Json ExplainChargerSetup(const std::vector<Json>& all_events) {
  const std::vector<Json> events = CalledBy(all_events, "ChargerSetup");
  bool started = false;
  for (const auto& e : events) started |= e["kind"] == "image_start";
  if (!started) return nullptr;

  const Json* valid = nullptr;
  const Json* code = nullptr;
  Json writes = Json::array();
  for (const auto& e : events) {
    if (e["kind"] != "i2c") continue;
    // A refused address ends the access at the register byte's write.
    if (e["controller"] == 2 && e["address"] == 7) {
      if (valid == nullptr) valid = &e;
      else if (code == nullptr) code = &e;
    }
    if (e["controller"] == 6 && e["address"] == 0x34 && e["op"] == "write") {
      const Json& data = e["data"];
      // The value is null when the access carried no data byte.
      writes.push_back({{"register", e["register"]}, {"value", data.empty() ? Json(nullptr) : data[0]}, {"ack", e["ack"]}});
    }
  }
  auto byte_of = [](const Json* access) -> Json {
    // A missing access, a refused one or one without data gives null.
    if (access == nullptr || !(*access)["ack"].get<bool>() || (*access)["data"].empty()) return nullptr;
    return (*access)["data"][0];
  };
  const Json identity_valid = byte_of(valid);
  const Json identity_code = byte_of(code);
  // The identity device and the charger, by the names every reading of a run uses.
  const std::string valid_reg = I2cRegisterLabel(2, 7, 0x4A);
  const std::string code_reg = I2cRegisterLabel(2, 7, 0x4B);
  std::string reason;
  if (valid == nullptr) {
    reason = "no access reached device 2/7 (controller 2 carried nothing): identity not read, nothing written";
  } else if (identity_valid.is_null()) {
    reason = "device 2/7 refused the read of " + valid_reg + ": nothing written";
  } else if (identity_valid != 1) {
    reason = valid_reg + " read " + HexByte(identity_valid.get<unsigned>()) + ", not 0x01: nothing written";
  } else {
    reason = valid_reg + " read 0x01, ";
    reason += identity_code.is_null()
                  ? code_reg + " gave no byte: the defaults"
                  : code_reg + " read " + HexByte(identity_code.get<unsigned>()) + " (" + identity_code.dump() + ")";
    // A refused address leaves no register in the access: the writes go 0x35, then 0x33.
    static constexpr unsigned kWriteOrder[] = {0x35, 0x33};
    std::string list;
    for (size_t i = 0; i < writes.size(); ++i) {
      const Json& w = writes[i];
      // A write whose register is missing takes its register from its position: first 0x35, second
      // 0x33, and any later one 0. So two refused writes list as reg 0x35 refused, reg 0x33
      // refused.
      const unsigned reg = w["register"].is_null() ? (i < 2 ? kWriteOrder[i] : 0) : w["register"].get<unsigned>();
      list += (list.empty() ? "" : ", ") + I2cRegisterLabel(6, 0x34, reg) +
              (w["ack"].get<bool>() && !w["value"].is_null() ? " = " + HexByte(w["value"].get<unsigned>()) : " refused");
    }
    reason += list.empty() ? ": nothing reached the charger" : ": wrote " + list;
  }
  // The account is built from all events, not just the ChargerSetup-tagged ones.
  // SummarizeI2cAccesses picks out the image's span itself.
  const std::string account = SummarizeI2cAccesses(all_events, "ChargerSetup");
  return Json{{"identity_valid", identity_valid},
              {"identity_code", identity_code},
              {"writes", writes},
              {"reason", reason},
              {"account", account}};
}

Json CountI2cAccesses(const std::vector<Json>& events, const Scenario& scenario) {
  struct Count {
    std::string path;
    bool in_scenario = false;
    size_t accesses = 0;
    size_t refused = 0;
    Json callers = Json::object();
  };
  // Controller-path devices first, in (controller, address) order, then the bus protocol's.
  std::map<std::pair<int, std::pair<uint32_t, uint32_t>>, Count> counts;
  auto add = [&](int path, uint32_t controller, uint32_t address, bool refused, const std::string& caller) {
    Count& c = counts[{path, {controller, address}}];
    c.path = path == 0 ? "controller" : "bus protocol";
    ++c.accesses;
    if (refused) ++c.refused;
    // Counts per caller name. Events with no caller count under the empty name.
    c.callers[caller] = c.callers.value(caller, 0) + 1;
  };
  for (const auto& device : scenario.i2c_devices) {
    // Scenario devices are seeded with zero counts, so a declared device that was never addressed
    // still appears.
    Count& c = counts[{0, {device.controller, device.address}}];
    c.path = "controller";
    c.in_scenario = true;
  }
  for (const auto& e : events) {
    const std::string caller = e.value("caller", "");
    // Controller-path events with a null address are not counted.
    if (e["kind"] == "i2c" && !e["address"].is_null()) {
      add(0, e["controller"], e["address"], !e["ack"].get<bool>(), caller);
    } else if (e["kind"] == "i2c_bus_request") {
      // A decoy instance (no controller) counts under 0xFFFFFFFF, shown as null.
      const uint32_t controller = e["controller"].is_null() ? 0xFFFFFFFF : e["controller"].get<uint32_t>();
      add(1, controller, e["address"], IsErrorStatus(e["status"]), caller);
    }
  }
  Json out = Json::array();
  for (const auto& [key, c] : counts) {
    const auto [controller, address] = key.second;
    const bool decoy = controller == 0xFFFFFFFF;
    Json entry = {{"device", decoy ? "decoy/" + HexByte(address) : I2cDeviceLabel(controller, address)},
                  {"controller", decoy ? Json(nullptr) : Json(controller)},
                  {"address", address},
                  {"name", decoy ? "" : I2cDeviceName(controller, address)},
                  {"path", c.path}};
    // in_scenario is written only for controller-path entries. Bus-protocol entries have no such
    // key.
    if (key.first == 0) entry["in_scenario"] = c.in_scenario;
    entry["accesses"] = c.accesses;
    entry["refused"] = c.refused;
    entry["callers"] = c.callers;
    out.push_back(entry);
  }
  return out;
}

// Gives one {i2c_accesses, i2c_refused} entry per pmic_call event, in order. Each counts the I2C
// events tagged with a "pmic_call " caller since the last pmic_call_start. PmicCallsWithAccesses
// pairs these entries with the calls by position.
std::vector<Json> PmicCallAccesses(const std::vector<Json>& events) {
  std::vector<Json> out;
  size_t accesses = 0;
  size_t refused = 0;
  for (const auto& e : events) {
    const std::string kind = e["kind"];
    if (kind == "pmic_call_start") {
      accesses = refused = 0;
    } else if (kind == "i2c" && e.value("caller", "").rfind("pmic_call ", 0) == 0) {
      ++accesses;
      if (!e["ack"].get<bool>()) ++refused;
    } else if (kind == "pmic_call") {
      out.push_back({{"i2c_accesses", accesses}, {"i2c_refused", refused}});
    }
  }
  return out;
}

Json ListInjectedFaults(const std::vector<Json>& events, const Scenario& scenario) {
  // Fault events are grouped by their source string. An event without a source is skipped.
  std::map<std::string, Json> calls;       // source -> calls hit
  std::map<std::string, std::string> hit;  // source -> the device a chip fault refused last
  for (const auto& e : events) {
    if (e["kind"] != "fault" || !e.contains("source")) continue;
    const std::string source = e["source"];
    if (!calls.count(source)) calls[source] = Json::array();
    calls[source].push_back(e["call"]);
    // Each fault event that names a device overwrites this, so the device hit last is kept.
    if (e.contains("device")) hit[source] = e["device"];
  }
  auto with_calls = [&calls](Json entry) {
    const std::string source = entry["source"];
    // A fault declared in the scenario that no event mentions gets an empty calls list.
    entry["calls"] = calls.count(source) ? calls[source] : Json::array();
    return entry;
  };
  Json out = Json::array();
  // Entries come out in a fixed order: firmware faults, pool_fail_at, faults of the scenario's
  // devices, fuel-gauge faults, then the two chip faults.
  for (const auto& f : scenario.firmware.faults) {
    out.push_back(with_calls({{"source", f.source}, {"service", f.service}, {"status", StatusName(f.status)}}));
  }
  if (scenario.firmware.pool_fail_at) {
    out.push_back(with_calls({{"source", "firmware.pool_fail_at"},
                              {"service", "BootServices.AllocatePool"},
                              {"status", "EFI_OUT_OF_RESOURCES"}}));
  }
  auto add_device = [&](const I2cDeviceEntry& entry) {
    for (const auto& f : entry.faults) {
      out.push_back(with_calls(
          {{"source", f.source}, {"device", I2cDeviceLabel(entry.controller, entry.address)}, {"fault", f.fault}}));
    }
  };
  for (const auto& entry : scenario.i2c_devices) add_device(entry);
  add_device(scenario.fuel_gauge);
  const struct {
    bool given;
    const char* source;
    const char* fault;
  } chip_faults[] = {{scenario.chip.i2c_nak_at.has_value(), "chip.i2c_nak_at", "nak"},
                     {scenario.chip.i2c_register_nak_at.has_value(), "chip.i2c_register_nak_at", "nak_register"}};
  for (const auto& f : chip_faults) {
    if (!f.given) continue;
    const std::string source = f.source;
    // A chip fault that never fired shows a null device.
    out.push_back(with_calls({{"source", source}, {"device", hit.count(source) ? Json(hit[source]) : Json(nullptr)},
                              {"fault", f.fault}}));
  }
  return out;
}

// Gives a sentence for why the run ended, naming the caller from the last event before the
// deciding reset.
std::string ExplainOutcome(const std::vector<Json>& events, const std::string& outcome, double max_sim_seconds) {
  if (outcome == "boot") return "every image returned";
  std::string last_caller = "firmware";
  for (const auto& e : events) {
    // Events after run_end are ignored.
    if (e["kind"] == "run_end") break;
    // Events without a caller keep the previous caller. The caller starts as "firmware" for resets
    // before any tagged event.
    last_caller = e.value("caller", last_caller);
    if (e["kind"] != "reset") continue;
    const std::string type = e["type"];
    // A shutdown is reported whatever the outcome. Any other reset type is reported only when the
    // outcome is "reset", otherwise the scan goes on.
    if (type == "shutdown") return last_caller + " called ResetSystem (shutdown)";
    if (outcome == "reset") return last_caller + " reset the platform through port 0xCF9 (" + type + ")";
  }
  if (outcome == "timeout") {
    char limit[32];
    // %g drops trailing zeros, so 600 prints as "600" and 0.5 as "0.5".
    std::snprintf(limit, sizeof(limit), "%g", max_sim_seconds);
    return std::string("time limit reached (max_sim_seconds ") + limit + ") while " + last_caller + " ran";
  }
  // Any other outcome is returned as its bare name.
  return outcome;
}

}  // namespace vboard
