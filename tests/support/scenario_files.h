// The scenarios of the scenarios/ folder, as the tests load them.
#pragma once

#include <string>

#include "vboard/scenario/scenario.h"

namespace testing_support {

// scenarios/NAME.json of the source tree.
inline std::string ScenarioFilePath(const std::string& name) {
  return std::string(VBOARD_SCENARIO_DIR) + "/" + name + ".json";
}

inline vboard::Scenario LoadScenario(const std::string& name) {
  return vboard::LoadScenarioFile(ScenarioFilePath(name));
}

}  // namespace testing_support
