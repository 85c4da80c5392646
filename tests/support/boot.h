// Test helpers: boot a scenario on the virtual board and look at what happened.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vboard/firmware/firmware.h"
#include "vboard/run/session.h"

namespace testing_support {

using vboard::Json;

struct Boot {
  std::unique_ptr<vboard::Session> session;
  vboard::RunResult result;

  vboard::Board& board() { return session->board(); }
  vboard::Firmware& firmware() { return board().firmware(); }
  std::vector<Json> OfKind(const std::string& kind) { return board().trace().OfKind(kind); }
  // The console lines as the user read them (OutputString calls joined).
  std::string Console() { return firmware().ConsoleTranscript(); }
};

// Parses the scenario text (JSON) and boots it.
Boot BootScenario(const std::string& scenario_json);
Boot BootScenario(const vboard::Scenario& scenario);

}  // namespace testing_support
