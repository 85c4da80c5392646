// A virtual board for calling PMIC operations directly: the BatteryGate
// image's code is linked in, and besides what DriverBoard resets this puts
// the PMIC library's state back to its load values and locates the HOB list
// as the start-up step would.
#pragma once

#include <string>
#include <vector>

#include "pmic/module_state.h"
#include "pmic/pmic_select.h"
#include "shell/firmware_tables.h"
#include "tests/pmic/pmic_trace.h"
#include "tests/support/driver_board.h"

namespace pmic_test {

class PmicBoard : public testing_support::DriverBoard {
 public:
  explicit PmicBoard(const std::string& scenario_json) : DriverBoard(scenario_json) {
    ResetPmicState();
    LocateHobList(gImageHandle, gSystemTable);
  }

  // The register traffic so far (see pmic_trace.h), then forgotten by the next call.
  std::vector<std::string> Take(Show show = {}) {
    const std::vector<Json> all = Events();
    std::vector<Json> fresh(all.begin() + static_cast<long>(seen_), all.end());
    seen_ = all.size();
    return Sequence(fresh, show);
  }
  // Forgets the traffic so far.
  void Skip() { seen_ = Events().size(); }
  // A device register as it stands now.
  uint8_t Register(uint32_t n, uint32_t address, uint8_t reg) {
    board().SettleI2c();
    return controller(n).FindDevice(address)->Register(reg);
  }

 private:
  size_t seen_ = 0;
};

// A scenario with these devices (a JSON list) and further top-level keys.
inline std::string Devices(const std::string& devices, const std::string& more = "") {
  return R"({"i2c_devices": )" + devices + (more.empty() ? "" : ", " + more) + "}";
}

}  // namespace pmic_test
