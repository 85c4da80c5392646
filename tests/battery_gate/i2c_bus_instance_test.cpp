// Which I2C bus protocol instance the fuel-gauge path takes, booted on the
// virtual board with instances that must not be taken, and the request it
// makes.
#include <gtest/gtest.h>

#include "tests/battery_gate/gate_scenarios.h"
#include "vboard/firmware/i2c_bus_model.h"

namespace {

using gate_testing::Above;
using gate_testing::ConsoleTexts;
using gate_testing::GateScenario;
using testing_support::Boot;
using testing_support::BootScenario;

// A charge of 50 with a charger present passes a limit of 20, so reads from the wrong instance
// show up as other console texts.
const char* const kHealthyGauge = R"({"soc": 50, "charger_status": 1})";

// One entry per bus request, in order: the index of the instance each fuel-gauge read went to.
std::vector<size_t> InstancesAsked(Boot& boot) {
  std::vector<size_t> out;
  for (const auto& e : boot.OfKind("i2c_bus_request")) out.push_back(e["instance"]);
  return out;
}

TEST(I2cBusInstance, InstancesThatDoNotNameController0AreSkipped) {
  // Handle order: the three decoys, then controller 1, then controller 0 (instance 4).
  Boot boot = BootScenario(GateScenario(20, 1, kHealthyGauge, R"(, "i2c_bus": {"controllers": [1, 0], "decoys": [
      {"cid": 1},
      {"cidstr": "I2C00\\SFFFF\\400K"},
      {"short_node": true}]})"));
  EXPECT_EQ(ConsoleTexts(boot), std::vector<std::string>{Above(20, 50)});
  // Both reads go to instance 4; the three decoys and controller 1 are passed over each time.
  EXPECT_EQ(InstancesAsked(boot), (std::vector<size_t>{4, 4}));
  EXPECT_EQ(boot.result.leaked_allocations, 0u);
}

TEST(I2cBusInstance, OnlyTheFirstOfTwoMatchingInstancesIsUsed) {
  Boot twins = BootScenario(GateScenario(20, 1, kHealthyGauge, R"(, "i2c_bus": {"controllers": [0, 0]})"));
  // Both reads take instance 0, the first match in handle order, never its twin.
  EXPECT_EQ(InstancesAsked(twins), (std::vector<size_t>{0, 0}));
  // Releasing the first board before the second boots keeps only one board alive.
  twins.session.reset();  // one board at a time
  // A first match that answers nothing is still the one asked.
  Boot silent = BootScenario(GateScenario(20, 1, kHealthyGauge, R"(, "i2c_bus": {"controllers": [0], "decoys": [{}]})"));
  // Both reads fail, so charge and charger status count as 0, which gives the below message and
  // then the plug-in request.
  EXPECT_EQ(InstancesAsked(silent), (std::vector<size_t>{0, 0}));
  const std::string no_response = gate_testing::RequestError("No Response");
  EXPECT_EQ(ConsoleTexts(silent), (std::vector<std::string>{no_response, no_response, gate_testing::Below(20, 0),
                                                             gate_testing::kPlugIn}));
}

TEST(I2cBusInstance, RequestIsOneCombinedTransactionToDevice0x78) {
  Boot boot = BootScenario(GateScenario(20, 1, kHealthyGauge));
  // The model's raw request records show the arguments exactly as passed, beside the trace events.
  const auto& requests = boot.firmware().i2c_bus_model()->requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.address_word, 0x478u);
    EXPECT_EQ(r.third_argument, 0u);
    EXPECT_TRUE(r.fifth_argument_null);
    ASSERT_TRUE(r.packet_given);
    EXPECT_EQ(r.packet.WriteLength, 1u);
    // One write byte and a 90-byte read on every call: the whole block is read and the offset is
    // picked out afterwards.
    EXPECT_EQ(r.packet.ReadLength, 90u);
    EXPECT_NE(r.packet.WriteBuffer, nullptr);
    EXPECT_NE(r.packet.ReadBuffer, nullptr);
    EXPECT_EQ(r.packet.Parameter, 1000u);
    EXPECT_EQ(r.status, EFI_SUCCESS);
  }
  for (const auto& e : boot.OfKind("i2c_bus_request")) {
    EXPECT_EQ(e["controller"], 0);
    EXPECT_EQ(e["address"], 0x78);
    // The written byte is 0 in both requests, whichever reading is wanted.
    EXPECT_EQ(e["write"], vboard::Json::array({0}));
    EXPECT_EQ(e["read_length"], 90);
    EXPECT_EQ(e["status"], "EFI_SUCCESS");
  }
}

// EFI_WARN_STALE_DATA is a warning, not an error, so the readings are used as they are.
TEST(I2cBusInstance, WarningFromTheBusCountsAsSuccess) {
  Boot boot = BootScenario(
      GateScenario(20, 1, kHealthyGauge, R"(, "i2c_bus": {"status": "EFI_WARN_STALE_DATA"})"));
  EXPECT_EQ(ConsoleTexts(boot), std::vector<std::string>{Above(20, 50)});
  for (const auto& e : boot.OfKind("i2c_bus_request")) EXPECT_EQ(e["status"], "EFI_WARN_STALE_DATA");
}

}  // namespace
