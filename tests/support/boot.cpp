/*
 * Boots a scenario in a new session and returns the session with its run result; the text overload
 * parses first.
 */
#include "tests/support/boot.h"

namespace testing_support {

Boot BootScenario(const vboard::Scenario& scenario) {
  Boot boot;
  boot.session = std::make_unique<vboard::Session>(scenario);
  boot.result = boot.session->Run();
  return boot;
}

Boot BootScenario(const std::string& scenario_json) { return BootScenario(vboard::ParseScenarioText(scenario_json)); }

}  // namespace testing_support
