// What a scenario expects of its run: the optional "expect" section, read
// with the scenario. The run checks each expectation after it ends
// (vboard/run/expectation_check.h); a failed one names its key, what was
// expected and what the run did.
//
//   "outcome"         "boot", "shutdown", "reset", "timeout", "image fault"
//   "outcome_reason"  a text the summary's outcome reason holds
//   "images"          {"BatteryGate": "EFI_SUCCESS", ...}: each image's status as the
//                     summary gives it ("did not return (shutdown)" included)
//   "gate"            BatteryGate's decision ("shutdown", ...); null: it did not run
//   "i2c_writes"      {"6/0x34": [["0x35", "0x08"], ...] or "none"}: every write a device
//                     acknowledged, in order, each as [register, data bytes...]; or
//                     {"6/0x34": {"by": "ChargerSetup", "writes": ...}}: those of one caller
//   "console"         texts that must each be part of a console line
//   "console_absent"  texts that no console line may hold
//   "pmic_calls"      the results of the PMIC calls, in order (["EFI_SUCCESS"]; [] for none)
//   "trace_counts"    {"kind": N}, or {"kind": {"at_least": N, "at_most": M}}: events of a
//                     kind in the whole trace (0: none)
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vboard {

struct CountRange {
  uint64_t at_least = 0;
  std::optional<uint64_t> at_most;
};

struct Expectations {
  std::optional<std::string> outcome;
  std::optional<std::string> outcome_reason;
  std::map<std::string, std::string> images;
  bool gate_given = false;
  std::optional<std::string> gate;  // empty with gate_given: BatteryGate must not run
  struct DeviceWrites {
    std::optional<std::string> by;            // a caller, as `vboard show --image` takes it
    std::vector<std::vector<uint8_t>> writes;  // each [register, data...]; empty: "none"
  };
  // (controller, address) -> its writes.
  std::map<std::pair<uint32_t, uint32_t>, DeviceWrites> i2c_writes;
  std::vector<std::string> console;
  std::vector<std::string> console_absent;
  std::optional<std::vector<nlohmann::json>> pmic_calls;
  std::map<std::string, CountRange> trace_counts;

  // How many expectations the section holds (each image, device, text and kind counts one).
  size_t Count() const;
  // The section as a scenario writes it; parsing it back gives the same.
  nlohmann::ordered_json ToJson() const;
};

// Reads the "expect" section; throws ScenarioError naming the key.
Expectations ParseExpectations(const nlohmann::json& value);

}  // namespace vboard
