// The scenarios of the scenarios/ folder, the ones a user starts from: each
// boots to the outcome its name promises, and none is left untested.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/scenario_files.h"
#include "vboard/run/session.h"

namespace {

struct Expected {
  const char* file;
  const char* outcome;
  const char* gate;            // decision; "" when BatteryGate does not run
  const char* charger_setup;   // part of ChargerSetup's reason; "" when it does not run
  const char* pmic_result;     // result of the one PMIC call; "" when none is made
};

const Expected kScenarios[] = {
    {"demo", "boot", "waited until charged", "identity", ""},
    {"gate_disabled", "boot", "disabled", "identity", ""},
    {"above_limit", "boot", "charge sufficient", "identity", ""},
    {"charging", "boot", "waited until charged", "", ""},
    {"no_charger", "shutdown", "shutdown", "", ""},
    {"fuel_gauge_failing", "shutdown", "shutdown", "", ""},
    {"charger_setup_identity_173", "boot", "", "identity", ""},
    {"charger_setup_identity_other", "boot", "", "identity", ""},
    {"charger_setup_identity_invalid", "boot", "", "identity", ""},
    {"charger_refuses_register_53", "boot", "", "identity", ""},
    {"charger_refuses_setting_data", "boot", "", "identity", ""},
    {"pmic_board_0", "boot", "", "identity", "EFI_SUCCESS"},
    {"pmic_board_1", "boot", "", "identity", "EFI_SUCCESS"},
    {"pmic_board_2", "boot", "", "identity", "EFI_SUCCESS"},
    {"pmic_board_3", "boot", "", "identity", "EFI_SUCCESS"},
    {"pmic_board_4", "boot", "", "identity", "EFI_SUCCESS"},
    {"fault_pool_failure", "boot", "charge sufficient", "", ""},
    {"fuel_gauge_every_third_request", "boot", "waited until charged", "", ""},
};

TEST(ScenarioFiles, EachBootsToTheOutcomeItsNamePromises) {
  for (const Expected& e : kScenarios) {
    SCOPED_TRACE(e.file);
    vboard::Session session(testing_support::LoadScenario(e.file));
    const vboard::RunResult result = session.Run();
    EXPECT_STREQ(vboard::OutcomeName(result.outcome), e.outcome);
    EXPECT_EQ(result.leaked_allocations, 0u);
    if (*e.gate == '\0') {
      EXPECT_TRUE(result.gate.is_null()) << result.gate;
    } else {
      ASSERT_FALSE(result.gate.is_null());
      EXPECT_EQ(result.gate["decision"], e.gate);
    }
    if (*e.charger_setup == '\0') {
      EXPECT_TRUE(result.charger_setup.is_null()) << result.charger_setup;
    } else {
      ASSERT_FALSE(result.charger_setup.is_null());
      EXPECT_NE(result.charger_setup["reason"].get<std::string>().find(e.charger_setup), std::string::npos)
          << result.charger_setup["reason"];
    }
    if (*e.pmic_result != '\0') {
      ASSERT_EQ(result.pmic_calls.size(), 1u);
      EXPECT_EQ(result.pmic_calls[0]["result"], e.pmic_result);
    }
  }
}

TEST(ScenarioFiles, EveryFileOfTheFolderIsCheckedAbove) {
  std::set<std::string> checked;
  for (const Expected& e : kScenarios) checked.insert(std::string(e.file) + ".json");
  // The long run of the bench, checked there for its figures.
  checked.insert("pmic_semaphore_never_granted.json");
  for (const auto& entry : std::filesystem::directory_iterator(VBOARD_SCENARIO_DIR)) {
    EXPECT_EQ(checked.count(entry.path().filename().string()), 1u) << entry.path();
  }
}

}  // namespace
