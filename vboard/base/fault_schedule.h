// Which calls a fault of a scenario hits: its keys, the same for a firmware
// service fault and a device-model fault.
//   "call": N                      the Nth call (calls count from 1)
//   "calls": [N, ...]              each of these calls
//   "from": N, "every": K          calls N, N+K, N+2K, ... ("every" 1 when left out,
//   "count": C                     "from" 1); with "count", only the first C of them
//   "probability": P               each call with probability P (0 to 1), drawn from
//                                  the scenario's top-level "seed": the same seed
//                                  hits the same calls
// Whether a call is hit depends only on the schedule, the seed and the
// call's number, so a model may ask before it counts the call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vboard {

class ScenarioSection;

struct FaultSchedule {
  std::vector<uint64_t> calls;  // "call" or "calls"; sorted
  uint64_t from = 0;            // 0: no run of calls
  uint64_t every = 1;
  std::optional<uint64_t> count;
  std::optional<double> probability;
  uint64_t seed = 0;
  // Keeps the draws of two entries with the same seed apart: a hash of the entry's key.
  uint64_t stream = 0;

  bool Hits(uint64_t call) const;
  // The schedule's keys, as a scenario writes them.
  void AddKeys(nlohmann::ordered_json& entry) const;
};

// Reads the schedule keys of entry (exactly one of call, calls, from/every,
// every, probability); throws ScenarioError naming the key. seed is the
// scenario's top-level "seed".
FaultSchedule ReadFaultSchedule(ScenarioSection& entry, uint64_t seed);

}  // namespace vboard
