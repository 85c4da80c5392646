// The scenario's pmic_calls as a list of operations, each checked against
// the PMIC operation slots (vboard/scenario/pmic_slots.h) when the scenario
// is read; the runner calls them after all images returned
// (vboard/run/pmic_calls.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pmic/pmic_operations.h"
#include "vboard/scenario/pmic_slots.h"
#include "vboard/trace/trace.h"

namespace vboard {

struct PmicCall {
  std::string op;
  std::string image;                     // whose instance; empty: the last image that installed one
  std::vector<uint64_t> args;            // parameters in order; out-parameters may be left out (start at 0)
  std::vector<RegisterInitEntry> table;  // ApplyInitTable only
};

// Checks the scenario's list: an entry is an operation name or
// {"op": NAME, "args": [...], "image": IMAGE}; ApplyInitTable takes
// {"op": "ApplyInitTable", "table": [[register, mode, mask, value], ...]}.
// An image must be one of images (the scenario's load list). Throws
// ScenarioError naming the key.
std::vector<PmicCall> ParsePmicCalls(const nlohmann::json& calls, const std::vector<std::string>& images);

struct PmicParamSpec {
  const char* name;
  bool out;
  uint64_t max;
};

// One slot as the runner calls it: its parameters, a test for a slot the
// board's set leaves empty, and the call with a PmicCall's arguments
// (out-parameters reported into out by name).
struct PmicSlotEntry {
  const char* name;
  PmicResult result;
  bool takes_table;
  std::vector<PmicParamSpec> params;  // empty for the table slot: "table" gives both parameters
  bool (*is_null)(const PmicOperations& ops);
  Json (*invoke)(const PmicOperations& ops, const PmicSlotEntry& slot, const PmicCall& call, Json* out);
};

// The slot of that name, or nullptr.
const PmicSlotEntry* FindPmicSlot(const std::string& name);

}  // namespace vboard
