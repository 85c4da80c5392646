// The runner's built-in demo: a battery below the limit with a charger
// present, charged on the screen, then ChargerSetup as in every boot.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "tests/battery_gate/gate_scenarios.h"
#include "tests/support/scenario_files.h"
#include "vboard/run/i2c_summary.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(Demo, LowBatteryChargesOnTheScreenAndTheBootGoesOn) {
  const std::string dir = testing_support::MakeTempDir("battery-gate-demo");
  std::vector<vboard::Json> trace;
  const vboard::RunResult result =
      vboard::RunScenarioToDirectory(testing_support::LoadScenario("demo"), dir, &trace);

  std::vector<std::string> texts;
  for (const auto& e : trace) {
    if (e["kind"] == "console") texts.push_back(e["text"]);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{gate_testing::Below(20, 15), gate_testing::PleaseWait(20)}));
  EXPECT_EQ(result.outcome, vboard::Outcome::Boot);
  ASSERT_EQ(result.images.size(), 2u);
  EXPECT_EQ(result.images[0].status, EFI_SUCCESS);
  EXPECT_GT(result.images[0].sim_us, 20e6);  // at least one full pass of the screen
  EXPECT_GE(result.screens_written, 20u);
  EXPECT_EQ(vboard::SummarizeI2cAccesses(trace, "ChargerSetup"),
            "ChargerSetup: read 2/7 reg 0x4A identity valid = 0x01, reg 0x4B identity code = 0xAD; "
            "wrote 6/0x34 reg 0x35 charger setting 1 = 0x08, reg 0x33 charger setting 2 = 0xEA");

  // No pool block leaked: the trace's last event and summary.json both say so.
  EXPECT_EQ(trace.back()["kind"], "run_end");
  EXPECT_EQ(trace.back()["leaked_allocations"], 0);
  EXPECT_EQ(trace.back()["outcome"], "boot");
  std::ifstream summary_file(dir + "/summary.json");
  std::stringstream summary;
  summary << summary_file.rdbuf();
  EXPECT_EQ(nlohmann::json::parse(summary.str())["leaked_allocations"], 0);
  EXPECT_TRUE(std::ifstream(dir + "/screen-010.png").good());
}

}  // namespace
