// Fuzz target: the scenario parser over arbitrary bytes. Every input either
// gives a scenario, which the runner would boot, or a ScenarioError, which
// the runner reports with exit status 2. Any other exception escapes and
// ends the run as a finding, as do sanitizer reports. A parsed scenario is
// written back as scenario.json is and must parse again to the same text.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <string>

#include "vboard/scenario/scenario.h"
#include "vboard/scenario/scenario_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  vboard::Scenario scenario;
  try {
    scenario = vboard::ParseScenarioText(text);
  } catch (const vboard::ScenarioError&) {
    return 0;
  }
  const std::string written = vboard::ScenarioToJson(scenario).dump();
  if (vboard::ScenarioToJson(vboard::ParseScenarioText(written)).dump() != written) std::abort();
  return 0;
}
