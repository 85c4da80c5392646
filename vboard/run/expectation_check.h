// The check of a scenario's expectations (vboard/scenario/expectations.h) against
// what its run did.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vboard/scenario/expectations.h"

namespace vboard {

struct RunResult;

struct ExpectationFailure {
  std::string key;       // "expect.outcome"
  std::string expected;  // as the scenario gave it
  std::string seen;      // what the run did
  // "expect.outcome: expected boot, saw shutdown (...)"
  std::string Text() const;
};

// Checks the run against the expectations. events: the run's kept trace
// events (every i2c, i2c_bus_request and console event among them).
std::vector<ExpectationFailure> CheckExpectations(const Expectations& expect, const RunResult& result,
                                                  const std::vector<nlohmann::ordered_json>& events);

}  // namespace vboard
