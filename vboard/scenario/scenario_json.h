// A scenario written back as JSON with every key given: what `vboard
// defaults` prints and what each run leaves beside its trace as
// scenario.json. Reading it back gives the same scenario.
#pragma once

#include "vboard/scenario/scenario.h"

namespace vboard {

nlohmann::ordered_json ScenarioToJson(const Scenario& scenario);

}  // namespace vboard
