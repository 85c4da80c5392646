// Scenarios and trace readings shared by the battery-gate boot tests.
#pragma once

#include <string>
#include <vector>

#include "tests/support/boot.h"

namespace gate_testing {

using testing_support::Boot;
using vboard::Json;

// The console texts as the console received them: every line feed as "\r\n".
// One firmware.faults entry: the call'th call of service returns status.
inline std::string Fault(const std::string& service, uint64_t call, const std::string& status) {
  return R"({"service": ")" + service + R"(", "call": )" + std::to_string(call) + R"(, "status": ")" + status + "\"}";
}

inline std::string Above(int limit, int charge) {
  return "\r\nBattery charge is above critical. Limit is " + std::to_string(limit) +
         ". Current Battery Charge is " + std::to_string(charge) + ".\r\n";
}
inline std::string Below(int limit, int charge) {
  return "\r\nBattery charge is below critical. Limit is " + std::to_string(limit) +
         ". Current Battery Charge is " + std::to_string(charge) + ".\r\n";
}
inline std::string PleaseWait(int limit) {
  return "\r\nPlease wait while Battery is Charged to minimum limit of " + std::to_string(limit) + "\r\n";
}
inline const std::string kPlugIn = "\r\nPlease plugin the charger and power the system.\r\n";
inline const std::string kNoGop = "\r\nGOP could not be located!\r\n";
inline const std::string kNoResource = "\r\nFailed to allocate resource for parsing command.\r\n";
inline const std::string kBusNotLocated = "\r\nFailed to locate i2c bus protocol.\r\n";
inline const std::string kDeviceNotFound = "\r\nError -- I2C device not found.\r\n";
inline const std::string kUnsupportedDevice = "\r\nERROR - This platform does not support this device!\r\n";
inline std::string RequestError(const std::string& status_text) {
  return "\r\nERROR - I2C synchronous request error, Status: " + status_text + "\r\n";
}

// A BatteryGate-only scenario: limit and enable bytes of "Setup", the fuel
// gauge, and any further firmware keys (a JSON fragment starting with a comma).
inline std::string GateScenario(int limit, int enable, const std::string& fuel_gauge,
                                const std::string& firmware_extra = "", const std::string& top_extra = "") {
  return R"({"images": ["BatteryGate"], "pmic_calls": [],
             "firmware": {"setup": {"bytes": {"455": )" +
         std::to_string(limit) + R"(, "456": )" + std::to_string(enable) + "}}" + firmware_extra +
         R"(}, "fuel_gauge": )" + fuel_gauge + top_extra + "}";
}

inline std::vector<std::string> ConsoleTexts(Boot& boot) {
  std::vector<std::string> out;
  for (const auto& e : boot.OfKind("console")) out.push_back(e["text"]);
  return out;
}

// The trace events of the given kinds, in order.
inline std::vector<Json> EventsOf(Boot& boot, const std::vector<std::string>& kinds) {
  std::vector<Json> out;
  for (const auto& e : boot.board().trace().Events()) {
    for (const auto& kind : kinds) {
      if (e["kind"] == kind) out.push_back(e);
    }
  }
  return out;
}

inline size_t CountTimer(Boot& boot, const std::string& action) {
  size_t n = 0;
  for (const auto& e : boot.OfKind("timer")) n += e["action"] == action ? 1 : 0;
  return n;
}

}  // namespace gate_testing
