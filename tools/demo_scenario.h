// The built-in scenario of `vboard demo`.
#pragma once

inline constexpr const char* kDemoScenario = R"json({
  "images": ["BatteryGate", "ChargerSetup"],
  "firmware": {
    "setup": {"size": 870, "bytes": {"455": 20, "456": 1}}
  },
  "fuel_gauge": {"soc": 50, "charger_status": 1}
})json";
