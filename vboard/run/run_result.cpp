// The run's summary: summary.json and the printed lines.
#include <sstream>

#include "vboard/base/printf_text.h"
#include "vboard/run/session.h"

namespace vboard {
namespace {

// Merges each call's I2C counts into the call by position, up to the shorter of the two lists.
// Keys in the counts overwrite the same keys in the call.
std::vector<Json> PmicCallsWithAccesses(const RunResult& result) {
  std::vector<Json> calls = result.pmic_calls;
  for (size_t i = 0; i < calls.size() && i < result.pmic_call_accesses.size(); ++i) {
    calls[i].update(result.pmic_call_accesses[i]);
  }
  return calls;
}

// "3, 6, 9", the first dozen and the last of a long list.
std::string CallList(const Json& calls) {
  constexpr size_t kShown = 12;
  std::string out;
  for (size_t i = 0; i < calls.size(); ++i) {
    // A list of 13 is printed in full, because the shortcut needs more than 13 entries. With 20
    // entries, items 0 to 11 are printed, then ", ..., " and the last, and the loop stops.
    if (i == kShown && calls.size() > kShown + 1) {
      out += ", ..., " + calls.back().dump();
      break;
    }
    out += (i == 0 ? "" : ", ") + calls[i].dump();
  }
  return out;
}

// Lists each caller with its count in the object's key order. A device with no callers shows "-".
std::string Callers(const Json& callers) {
  std::string out;
  for (auto it = callers.begin(); it != callers.end(); ++it) {
    out += (out.empty() ? "" : ", ") + it.key() + " " + std::to_string(it.value().get<size_t>());
  }
  return out.empty() ? "-" : out;
}

// The failures are copied field by field into plain JSON objects next to the number of
// expectations checked.
Json Expected(const RunResult& result) {
  Json failed = Json::array();
  for (const auto& f : result.expectation_failures) {
    failed.push_back({{"key", f.key}, {"expected", f.expected}, {"seen", f.seen}});
  }
  return {{"checked", result.expectations_checked}, {"failed", failed}};
}

}  // namespace

// Only an image that returned has its own status shown. Any other image shows the run's outcome
// name in parentheses.
std::string ImageStatusText(const ImageResult& image, Outcome outcome) {
  if (image.returned) return StatusName(image.status);
  return std::string("did not return (") + OutcomeName(outcome) + ")";
}

// Builds summary.json from the result's fields in a fixed key order.
Json RunResult::Summary() const {
  Json images_json = Json::array();
  for (const auto& image : images) {
    images_json.push_back({{"name", image.name},
                           {"build", ImageBuildName(image.build)},
                           {"file", image.file},
                           {"sha256", image.sha256},
                           {"status", ImageStatusText(image, outcome)},
                           {"sim_us", image.sim_us},
                           {"soc", image.soc},
                           {"charger_status", image.charger_status}});
  }
  Json summary{{"images", images_json},
              {"outcome", OutcomeName(outcome)},
              {"outcome_reason", outcome_reason},
              {"gate", gate},
              {"charger_setup", charger_setup},
              {"i2c_devices", i2c_devices},
              {"leaked_allocations", leaked_allocations},
              {"invalid_frees", invalid_frees},
              {"screens", screens_written},
              {"pmic_calls", PmicCallsWithAccesses(*this)},
              {"faults_injected", faults_injected},
              {"expectations", Expected(*this)},
              {"trace_kinds", trace_kinds},
              {"sim_us", sim_us}};
  // image_fault is added only when one was recorded, so a clean run has no such key.
  if (!image_fault.is_null()) summary["image_fault"] = image_fault;
  return summary;
}

// Writes the human report in a fixed order: images, gate, charger setup, PMIC calls, the device
// table, builds, the image fault, injected faults, outcome, time, leaks and expectations. A
// section whose data is null or empty is left out.
std::string RunResult::HumanSummary() const {
  std::ostringstream out;
  for (const auto& image : images) {
    out << PrintfText("  %-13s %-26s %12.1f us simulated; %s at charge %u, charger status %u\n", image.name.c_str(),
                ImageStatusText(image, outcome).c_str(), image.sim_us, image.returned ? "returned" : "stopped",
                image.soc, image.charger_status);
  }
  if (!gate.is_null()) {
    out << "  gate: " << gate["decision"].get<std::string>() << ": " << gate["reason"].get<std::string>() << "\n";
  }
  if (!charger_setup.is_null()) {
    // The account is empty when ChargerSetup made no accesses (SummarizeI2cAccesses gives ""
    // then), so only the decision line is printed.
    const std::string account = charger_setup["account"];
    if (!account.empty()) out << "  " << account << "\n";
    out << "  ChargerSetup decided: " << charger_setup["reason"].get<std::string>() << "\n";
  }
  for (const auto& call : PmicCallsWithAccesses(*this)) {
    out << "  pmic " << call["op"].get<std::string>();
    // "set" and "image" are present together, only for calls that found a table.
    if (call.contains("set")) out << " (set " << call["set"] << " of " << call["image"].get<std::string>() << ")";
    // A slot's result may not be a string, so it is printed as JSON.
    out << ": " << (call["result"].is_string() ? call["result"].get<std::string>() : call["result"].dump());
    if (call.contains("out")) out << " " << call["out"].dump();
    if (call.contains("us")) out << PrintfText(", %.1f us", call["us"].get<double>());
    // These counts come only from the merge with PmicCallAccesses. A call without a matching entry
    // prints no I2C line.
    if (call.contains("i2c_accesses")) {
      const size_t accesses = call["i2c_accesses"];
      const size_t refused = call["i2c_refused"];
      out << "; I2C accesses " << accesses << ", refused " << refused;
      // When every access was refused and there was at least one, the note is added. Zero accesses
      // never gets it.
      if (accesses != 0 && refused == accesses) out << " (all: no device answered)";
    }
    out << "\n";
  }
  if (!i2c_devices.empty()) {
    out << PrintfText("  %-12s %-20s %-13s %8s %8s  %s\n", "I2C device", "name", "path", "accesses", "refused", "by");
    for (const auto& d : i2c_devices) {
      std::string name = d["name"];
      // The flag exists only on controller-path entries. False marks a device the run addressed
      // that the scenario did not declare. An empty name gets the note without a leading space.
      if (d.contains("in_scenario") && !d["in_scenario"].get<bool>()) name += name.empty() ? "(none there)" : " (none there)";
      out << PrintfText("  %-12s %-20s %-13s %8zu %8zu  %s\n", d["device"].get<std::string>().c_str(), name.c_str(),
                  d["path"].get<std::string>().c_str(), d["accesses"].get<size_t>(), d["refused"].get<size_t>(),
                  Callers(d["callers"]).c_str());
    }
  }
  for (const auto& image : images) {
    out << PrintfText("  %-13s ran the %s build, sha256 %s\n", image.name.c_str(), ImageBuildName(image.build),
                image.sha256.c_str());
  }
  if (!image_fault.is_null()) {
    out << "  image fault: " << image_fault["image"].get<std::string>() << " at offset "
        << image_fault["offset"].get<std::string>();
    if (!image_fault["function"].get<std::string>().empty()) out << " (" << image_fault["function"].get<std::string>() << ")";
    out << ": " << image_fault["what"].get<std::string>() << "\n  last trace events before it:\n";
    for (const auto& event : image_fault["last_events"]) out << "    " << event.dump() << "\n";
  }
  for (const auto& f : faults_injected) {
    out << "  fault " << f["source"].get<std::string>() << ": ";
    if (f.contains("service")) {
      out << f["service"].get<std::string>() << " -> " << f["status"].get<std::string>();
    } else {
      // An entry without "service" is a device fault. A chip fault that refused nothing has a null
      // device and prints as "device ".
      out << (f["device"].is_string() ? f["device"].get<std::string>() + " " : std::string("device ")) << "refuses its address";
    }
    const Json& calls = f["calls"];
    if (calls.empty()) out << "; hit no call\n";
    else out << "; hit call" << (calls.size() == 1 ? " " : "s ") << CallList(calls) << " (" << calls.size() << " in all)\n";
  }
  out << "  outcome: " << OutcomeName(outcome);
  if (!outcome_reason.empty()) out << " (" << outcome_reason << ")";
  out << "\n";
  // sim_us is in microseconds, so 2,500,000 prints as 2.5 s.
  out << "  simulated time: " << sim_us / 1e6 << " s\n";
  out << "  pool blocks leaked: " << leaked_allocations;
  if (invalid_frees != 0) out << ", invalid frees: " << invalid_frees;
  out << "\n";
  // The expectations section is printed only when at least one expectation was checked.
  if (expectations_checked != 0) {
    if (expectation_failures.empty()) {
      out << "  expectations: all " << expectations_checked << " held\n";
    } else {
      out << "  expectations: " << expectation_failures.size() << " of " << expectations_checked << " failed\n";
      for (const auto& f : expectation_failures) out << "    FAILED " << f.Text() << "\n";
    }
  }
  return out.str();
}

}  // namespace vboard
