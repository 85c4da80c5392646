// The gate's decision, booted on the virtual board: what it prints, in
// order, what it asks the fuel gauge, and how the boot ends.
#include <gtest/gtest.h>

#include "tests/battery_gate/gate_scenarios.h"

namespace {

using gate_testing::Above;
using gate_testing::Below;
using gate_testing::ConsoleTexts;
using gate_testing::GateScenario;
using gate_testing::PleaseWait;
using testing_support::Boot;
using testing_support::BootScenario;
using vboard::Outcome;

void ExpectBootWentOnWithoutLeaks(Boot& boot, const std::string& what) {
  ASSERT_EQ(boot.result.images.size(), 1u) << what;
  EXPECT_TRUE(boot.result.images[0].returned) << what;
  EXPECT_EQ(boot.result.images[0].status, EFI_SUCCESS) << what;
  EXPECT_EQ(boot.result.outcome, Outcome::Boot) << what;
  EXPECT_EQ(boot.result.leaked_allocations, 0u) << what;
  EXPECT_EQ(boot.result.invalid_frees, 0u) << what;
}

TEST(GateDecision, DisabledGatePrintsNothingAndLeavesTheFuelGaugeAlone) {
  for (int enable : {0, 2, 255}) {
    Boot boot = BootScenario(GateScenario(20, enable, R"({"soc": 5, "charger_status": 0})"));
    const std::string what = "enable " + std::to_string(enable);
    ExpectBootWentOnWithoutLeaks(boot, what);
    EXPECT_TRUE(boot.OfKind("console").empty()) << what;
    EXPECT_TRUE(boot.OfKind("i2c_bus_request").empty()) << what;
    const auto reads = boot.OfKind("variable_read");
    ASSERT_EQ(reads.size(), 1u) << what;
    EXPECT_EQ(reads[0]["name"], "Setup");
    EXPECT_EQ(reads[0]["status"], "EFI_SUCCESS");
  }
}

TEST(GateDecision, ChargeAtOrAboveTheLimitLetsTheBootGoOn) {
  struct Case {
    int limit;
    int soc;
    int charger;
  };
  const Case cases[] = {
      {20, 20, 1},      // equal to the limit
      {20, 50, 1},      // above
      {0, 0, 0},        // limit 0: always above, even without a charger
      {0, 0, 1},
      {255, 300, 0},    // the charge is 16 bits wide, the limit 8
      {20, 65535, 3},
  };
  for (const Case& c : cases) {
    Boot boot = BootScenario(GateScenario(
        c.limit, 1, R"({"soc": )" + std::to_string(c.soc) + R"(, "charger_status": )" + std::to_string(c.charger) + "}"));
    const std::string what = "limit " + std::to_string(c.limit) + " soc " + std::to_string(c.soc);
    ExpectBootWentOnWithoutLeaks(boot, what);
    EXPECT_EQ(ConsoleTexts(boot), std::vector<std::string>{Above(c.limit, c.soc)}) << what;
    EXPECT_EQ(boot.OfKind("i2c_bus_request").size(), 2u) << what;
    EXPECT_TRUE(boot.OfKind("stall").empty()) << what;
    EXPECT_TRUE(boot.OfKind("timer").empty()) << what;
    EXPECT_TRUE(boot.OfKind("blt").empty()) << what;
  }
}

TEST(GateDecision, BelowTheLimitWithoutAChargerAsksForOneAndShutsDown) {
  Boot boot = BootScenario(GateScenario(20, 1, R"({"soc": 5, "charger_status": 0, "soc_per_second": 1})"));
  EXPECT_EQ(ConsoleTexts(boot), (std::vector<std::string>{Below(20, 5), gate_testing::kPlugIn}));
  EXPECT_EQ(boot.result.outcome, Outcome::Shutdown);
  EXPECT_FALSE(boot.result.images[0].returned);
  EXPECT_EQ(boot.result.leaked_allocations, 0u);
  // The plug-in message, 10 s, then the shutdown.
  const auto tail = gate_testing::EventsOf(boot, {"console", "stall", "reset"});
  ASSERT_EQ(tail.size(), 4u);
  EXPECT_EQ(tail[2]["kind"], "stall");
  EXPECT_EQ(tail[2]["us"], 10000000);
  EXPECT_EQ(tail[3]["kind"], "reset");
  EXPECT_EQ(tail[3]["type"], "shutdown");
  EXPECT_DOUBLE_EQ(tail[3]["t_us"].get<double>() - tail[2]["t_us"].get<double>(), 10000000.0);
  EXPECT_TRUE(boot.OfKind("timer").empty());
  // No charge without a charger: the gauge was not asked again.
  EXPECT_EQ(boot.OfKind("i2c_bus_request").size(), 2u);
}

TEST(GateDecision, FuelGaugeThatCannotBeReadCountsAsEmptyWithoutCharger) {
  struct Case {
    std::string firmware;
    std::string message;  // printed by each of the two reads
  };
  const Case cases[] = {
      {R"(, "i2c_bus": {"status": "EFI_DEVICE_ERROR"})", gate_testing::kUnsupportedDevice},
      {R"(, "i2c_bus": {"status": "EFI_TIMEOUT"})", gate_testing::RequestError("Time out")},
      {R"(, "i2c_bus": {"status": "EFI_NOT_READY"})", gate_testing::RequestError("Not Ready")},
      {R"(, "i2c_bus": {"controllers": []})", gate_testing::kBusNotLocated},
      {R"(, "i2c_bus": {"controllers": [1, 2]})", gate_testing::kDeviceNotFound},
      {R"(, "i2c_bus": {"controllers": [], "decoys": [{"cid": 1}]})", gate_testing::kDeviceNotFound},
  };
  for (const Case& c : cases) {
    Boot boot = BootScenario(GateScenario(20, 1, R"({"soc": 50, "charger_status": 1})", c.firmware));
    EXPECT_EQ(ConsoleTexts(boot), (std::vector<std::string>{c.message, c.message, Below(20, 0), gate_testing::kPlugIn}))
        << c.firmware;
    EXPECT_EQ(boot.result.outcome, Outcome::Shutdown) << c.firmware;
    EXPECT_EQ(boot.result.leaked_allocations, 0u) << c.firmware;
    EXPECT_EQ(boot.result.invalid_frees, 0u) << c.firmware;
  }
  // With a limit of 0 the same failure still lets the boot go on.
  Boot boot = BootScenario(GateScenario(0, 1, R"({"soc": 50, "charger_status": 1})",
                                        R"(, "i2c_bus": {"status": "EFI_DEVICE_ERROR"})"));
  EXPECT_EQ(ConsoleTexts(boot), (std::vector<std::string>{gate_testing::kUnsupportedDevice,
                                                           gate_testing::kUnsupportedDevice, Above(0, 0)}));
  ExpectBootWentOnWithoutLeaks(boot, "limit 0");
}

TEST(GateDecision, UnreadableSetupCountsAsDisabled) {
  // Each of these would leave bytes 455 and 456 unwritten by the firmware.
  struct Case {
    std::string setup;
    std::string status;
  };
  const Case cases[] = {
      {"null", "EFI_NOT_FOUND"},
      {R"({"size": 2000, "bytes": {"455": 90, "456": 1}})", "EFI_BUFFER_TOO_SMALL"},
      {R"({"size": 100, "bytes": {}})", "EFI_SUCCESS"},
      {R"({"size": 456, "bytes": {"455": 90}})", "EFI_SUCCESS"},
  };
  for (const Case& c : cases) {
    Boot boot = BootScenario(R"({"images": ["BatteryGate"], "pmic_calls": [], "firmware": {"setup": )" + c.setup +
                             R"(}, "fuel_gauge": {"soc": 5, "charger_status": 0}})");
    ExpectBootWentOnWithoutLeaks(boot, c.setup);
    EXPECT_TRUE(boot.OfKind("console").empty()) << c.setup;
    EXPECT_TRUE(boot.OfKind("i2c_bus_request").empty()) << c.setup;
    ASSERT_EQ(boot.OfKind("variable_read").size(), 1u) << c.setup;
    EXPECT_EQ(boot.OfKind("variable_read")[0]["status"], c.status) << c.setup;
  }
  // The shortest variable that holds both bytes is used.
  Boot boot = BootScenario(R"({"images": ["BatteryGate"], "pmic_calls": [],
                               "firmware": {"setup": {"size": 457, "bytes": {"455": 90, "456": 1}}},
                               "fuel_gauge": {"soc": 95, "charger_status": 0}})");
  EXPECT_EQ(ConsoleTexts(boot), std::vector<std::string>{Above(90, 95)});
}

TEST(GateDecision, FuelGaugeIsAskedForTheChargerStatusBeforeTheCharge) {
  // Each read is one transaction on the bus; which reading it serves shows
  // when the charger goes away between the two. First find when they end.
  const std::string gauge = R"({"soc": 5, "charger_status": 1)";
  double first_us = 0;
  double second_us = 0;
  {
    Boot probe = BootScenario(GateScenario(20, 1, gauge + "}", "", R"(, "max_sim_seconds": 1)"));
    const auto requests = probe.OfKind("i2c_bus_request");
    ASSERT_GE(requests.size(), 2u);
    first_us = requests[0]["t_us"];
    second_us = requests[1]["t_us"];
  }
  // Unplugged between them: read first, the status still shows the charger.
  const double unplug_s = (first_us + second_us) / 2 / 1e6;
  Boot boot = BootScenario(GateScenario(20, 1, gauge + R"(, "unplug_at_s": )" + std::to_string(unplug_s) + "}", "",
                                        R"(, "max_sim_seconds": 40)"));
  const auto texts = ConsoleTexts(boot);
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], Below(20, 5));
  EXPECT_EQ(texts[1], PleaseWait(20));
  EXPECT_TRUE(boot.OfKind("reset").empty());
}

}  // namespace
