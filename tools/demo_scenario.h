// The built-in scenario of `vboard demo`: a battery below the limit with a
// charger present. BatteryGate prints its two messages, fills the charging
// screen once a second until the charge reaches the limit (about 30 s of
// simulated time), and the boot goes on to ChargerSetup.
#pragma once

inline constexpr const char* kDemoScenario = R"json({
  "images": ["BatteryGate", "ChargerSetup"],
  "firmware": {
    "setup": {"size": 870, "bytes": {"455": 20, "456": 1}}
  },
  "fuel_gauge": {"soc": 15, "charger_status": 1, "soc_per_second": 0.2}
})json";
