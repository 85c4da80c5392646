// The scenario's pmic_calls: operations called through the PMIC table an
// image selected, after all images returned. Each call is traced as one
// pmic_call event after the bus events it caused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pmic/pmic_operations.h"
#include "vboard/trace.h"

namespace vboard {

class Board;

struct PmicCall {
  std::string op;
  std::vector<uint64_t> args;            // parameters in order; out-parameters may be left out (start at 0)
  std::vector<RegisterInitEntry> table;  // ApplyInitTable only
};

// Checks the scenario's list: an entry is an operation name or
// {"op": NAME, "args": [...]}; ApplyInitTable takes {"op": "ApplyInitTable",
// "table": [[register, mode, mask, value], ...]}. Throws ScenarioError
// naming the key.
std::vector<PmicCall> ParsePmicCalls(const nlohmann::json& calls);

// Calls each operation through table (selected by image, set number from its
// descriptor) and traces it. A null table or a null slot is traced, not
// called. Returns the trace events, in order. A board halt (a platform reset
// by a primitive) propagates.
std::vector<Json> RunPmicCalls(Board& board, const PmicOperations* table, const std::string& image,
                               const std::vector<PmicCall>& calls);

}  // namespace vboard
