/*
 * Decides whether a fault hits a given call number, and reads and writes the schedule keys of a
 * scenario entry. ReadFaultSchedule checks the entry's keys through ScenarioSection, throwing
 * ScenarioError on misuse, and fills a FaultSchedule whose calls are sorted for the binary search
 * in Hits. Probability draws mix the scenario seed with a stream hashed from the entry's key path,
 * so the same seed repeats the same hits while two entries draw apart. AddKeys writes back the
 * keys the reader accepts.
 */
#include "vboard/base/fault_schedule.h"

#include <algorithm>
#include <functional>

#include "vboard/base/scenario_section.h"

namespace vboard {
namespace fault_schedule {

// SplitMix64's finaliser: every input bit moves every output bit.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// FNV-1a: a hash that stays the same from one build to the next.
uint64_t StableHash(const std::string& text) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  return hash;
}

constexpr const char* kScheduleKeys = "one of \"call\", \"calls\", \"from\"/\"every\" or \"probability\"";

}  // namespace fault_schedule

bool FaultSchedule::Hits(uint64_t call) const {
  // Call 0 is never hit: calls count from 1, and from == 0 marks the absence of a run.
  if (call == 0) return false;
  if (std::binary_search(calls.begin(), calls.end(), call)) return true;
  // A run hits from, from+every, from+2*every and so on, and with count only those whose index is
  // below count: from 3, every 2, count 2 hits 3 and 5 but not 7.
  if (from != 0 && call >= from && (call - from) % every == 0 && (!count || (call - from) / every < *count)) return true;
  if (probability) {
    // The draw depends only on seed, stream and call, so it can be asked for in any order, or more
    // than once, with the same answer.
    const uint64_t draw = fault_schedule::Mix(fault_schedule::Mix(seed ^ stream) ^ call);
    // The top 53 bits as a fraction in [0, 1).
    return static_cast<double>(draw >> 11) * 0x1.0p-53 < *probability;
  }
  return false;
}

void FaultSchedule::AddKeys(nlohmann::ordered_json& entry) const {
  // One call is written as "call" and several as "calls", so a written schedule reads back to the
  // same list.
  if (calls.size() == 1) entry["call"] = calls.front();
  if (calls.size() > 1) entry["calls"] = calls;
  if (from != 0) {
    entry["from"] = from;
    entry["every"] = every;
    if (count) entry["count"] = *count;
  }
  if (probability) entry["probability"] = *probability;
}

FaultSchedule ReadFaultSchedule(ScenarioSection& s, uint64_t seed) {
  FaultSchedule schedule;
  schedule.seed = seed;
  // Entries at different paths hash to different streams, so they draw independently under one
  // seed.
  schedule.stream = fault_schedule::StableHash(s.Key(""));
  // ways counts the schedule forms present; the check at the end demands exactly one.
  int ways = 0;
  if (const nlohmann::json* v = s.Find("call")) {
    ++ways;
    schedule.calls.push_back(ScenarioUnsigned(*v, s.Key("call"), UINT64_MAX));
    if (schedule.calls.front() == 0) FailScenarioKey(s.Key("call"), "calls are counted from 1");
  }
  if (const nlohmann::json* v = s.Find("calls")) {
    ++ways;
    if (!v->is_array() || v->empty()) FailScenarioKey(s.Key("calls"), "expected a list of call numbers, from 1");
    for (size_t i = 0; i < v->size(); ++i) {
      const std::string key = s.Key("calls") + "[" + std::to_string(i) + "]";
      const uint64_t call = ScenarioUnsigned((*v)[i], key, UINT64_MAX);
      if (call == 0) FailScenarioKey(key, "calls are counted from 1");
      schedule.calls.push_back(call);
    }
    std::sort(schedule.calls.begin(), schedule.calls.end());
  }
  const nlohmann::json* from = s.Find("from");
  const nlohmann::json* every = s.Find("every");
  const nlohmann::json* count = s.Find("count");
  if (from != nullptr || every != nullptr) {
    ++ways;
    // Either key alone starts a run: "from" defaults to 1 and "every" stays 1, so "every": 3 alone
    // hits 1, 4, 7 and so on.
    schedule.from = from != nullptr ? ScenarioUnsigned(*from, s.Key("from"), UINT64_MAX) : 1;
    if (schedule.from == 0) FailScenarioKey(s.Key("from"), "calls are counted from 1");
    if (every != nullptr) schedule.every = ScenarioUnsigned(*every, s.Key("every"), UINT64_MAX);
    if (schedule.every == 0) FailScenarioKey(s.Key("every"), "expected 1 or more (1: every call)");
    if (count != nullptr) schedule.count = ScenarioUnsigned(*count, s.Key("count"), UINT64_MAX);
  } else if (count != nullptr) {
    FailScenarioKey(s.Key("count"), "goes with \"from\" and \"every\"");
  }
  if (const nlohmann::json* v = s.Find("probability")) {
    ++ways;
    const double p = ScenarioDouble(*v, s.Key("probability"));
    // The negated test also rejects NaN, which fails both comparisons.
    if (!(p >= 0.0 && p <= 1.0)) FailScenarioKey(s.Key("probability"), "expected a number from 0 to 1");
    schedule.probability = p;
  }
  if (ways != 1) {
    // The error is reported against the "call" key, whichever forms were given.
    FailScenarioKey(s.Key("call"),
                    std::string(ways == 0 ? "missing: expected " : "more than one way to pick calls: expected ") +
                        fault_schedule::kScheduleKeys);
  }
  return schedule;
}

}  // namespace vboard
