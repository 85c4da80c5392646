// Faults that repeat: the calls a schedule picks, the scenario keys that
// give it (firmware services and device models alike), the fault events a
// run traces for every injection and the summary's faults_injected.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/boot.h"
#include "vboard/scenario/scenario.h"
#include "vboard/scenario/scenario_json.h"

namespace {

using vboard::Json;
using testing_support::BootScenario;
using vboard::ParseScenarioText;

// The calls among the first 20 that the first firmware fault of a scenario with these keys hits.
std::vector<uint64_t> HitsOf(const std::string& keys, const std::string& seed = "0") {
  // Gives a seed and one BootServices.Stall fault with the caller's picking keys spliced in;
  // status is fixed so only the schedule varies between callers.
  const vboard::Scenario sc = ParseScenarioText(R"({"seed": )" + seed + R"(, "firmware": {"faults": [{"service": "BootServices.Stall", )" +
                                                keys + R"(, "status": "EFI_DEVICE_ERROR"}]}})");
  std::vector<uint64_t> hits;
  // Calls are counted from 1, as the schedule's own errors below insist.
  for (uint64_t call = 1; call <= 20; ++call) {
    // at(0) throws if the keys produced no fault entry.
    if (sc.firmware.faults.at(0).schedule.Hits(call)) hits.push_back(call);
  }
  return hits;
}

TEST(FaultSchedule, EachFormPicksItsCalls) {
  struct Case {
    const char* keys;
    std::vector<uint64_t> hits;
  };
  // "calls" may be unsorted and hits come out in order; "from" alone hits every call from there
  // on, so 18 gives 18, 19, 20; "every" alone starts at call 1, so 7 gives 1, 8, 15; "count" caps
  // the hits, 2 of 3, 6, 9, ...; a count of 0 hits nothing; probability 0 and 1 hit none and all.
  const Case cases[] = {
      {R"("call": 4)", {4}},
      {R"("calls": [9, 2, 5])", {2, 5, 9}},
      {R"("from": 3, "every": 3)", {3, 6, 9, 12, 15, 18}},
      {R"("from": 3, "every": 3, "count": 2)", {3, 6}},
      {R"("from": 18)", {18, 19, 20}},
      {R"("every": 7)", {1, 8, 15}},
      {R"("from": 5, "every": 1, "count": 0)", {}},
      {R"("probability": 0)", {}},
      {R"("probability": 1)", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
  };
  for (const Case& c : cases) EXPECT_EQ(HitsOf(c.keys), c.hits) << c.keys;
}

TEST(FaultSchedule, ProbabilityDrawsFromTheSeed) {
  // The seed picks the draws: rebuilding from seed 41 repeats the same hits, and seed 42 gives a
  // different set within these 20 calls.
  const auto first = HitsOf(R"("probability": 0.5)", "41");
  EXPECT_EQ(HitsOf(R"("probability": 0.5)", "41"), first);  // the same seed, the same calls
  EXPECT_NE(HitsOf(R"("probability": 0.5)", "42"), first);
  // Over many calls the share hit is near the probability.
  const vboard::Scenario sc = ParseScenarioText(
      R"({"seed": 7, "firmware": {"faults": [{"service": "BootServices.Stall", "probability": 0.25, "status": "EFI_DEVICE_ERROR"},
                                             {"service": "BootServices.Stall", "probability": 0.25, "status": "EFI_DEVICE_ERROR"}]}})");
  // With && the second schedule is asked only on calls the first one hits, so both counts the
  // calls where the two coincide.
  size_t hits = 0, both = 0;
  // At this many calls the share's standard deviation is about 0.003, well inside the 0.02
  // tolerance below.
  constexpr size_t kCalls = 20000;
  for (uint64_t call = 1; call <= kCalls; ++call) {
    const bool a = sc.firmware.faults[0].schedule.Hits(call);
    hits += a;
    both += a && sc.firmware.faults[1].schedule.Hits(call);
  }
  EXPECT_NEAR(static_cast<double>(hits) / kCalls, 0.25, 0.02);
  // Two entries draw apart: they coincide about as often as independent draws would.
  EXPECT_NEAR(static_cast<double>(both) / kCalls, 0.0625, 0.01);
}

TEST(FaultSchedule, ErrorsNameTheKey) {
  struct Case {
    const char* fault;  // the keys of a firmware.faults entry, or a device's faults entry
    const char* key;
  };
  // Each firmware case breaks one rule of a schedule: two pickers at once, an empty list, a call
  // 0, a from or every of 0, a count with nothing to count along, a probability outside 0 to 1 or
  // not a number, and no picker at all, reported against "call".
  const Case cases[] = {
      {R"("call": 1, "every": 2)", "'firmware.faults[0].call': more than one way to pick calls"},
      {R"("calls": [])", "'firmware.faults[0].calls'"},
      {R"("calls": [3, 0])", "'firmware.faults[0].calls[1]': calls are counted from 1"},
      {R"("from": 0, "every": 2)", "'firmware.faults[0].from'"},
      {R"("from": 2, "every": 0)", "'firmware.faults[0].every'"},
      {R"("count": 2)", "'firmware.faults[0].count'"},
      {R"("probability": 1.5)", "'firmware.faults[0].probability'"},
      {R"("probability": "often")", "'firmware.faults[0].probability'"},
      {R"("status": "EFI_DEVICE_ERROR")", "'firmware.faults[0].call': missing"},
  };
  for (const Case& c : cases) {
    std::string fault = c.fault;
    // Cases that give no status get the valid one, so the error can only come from the picking
    // keys; the last case already has status and must not get it twice.
    if (fault.find("status") == std::string::npos) fault += R"(, "status": "EFI_DEVICE_ERROR")";
    const std::string text = R"({"firmware": {"faults": [{"service": "BootServices.Stall", )" + fault + "}]}}";
    try {
      ParseScenarioText(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const vboard::ScenarioError& e) {
      EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
    }
  }
  // Device faults take the same picking keys beside "fault": an unknown fault kind, a nak with no
  // picker, a non-list "calls" and a "faults" that is an object rather than a list are each
  // refused.
  const Case devices[] = {
      {R"({"fuel_gauge": {"faults": [{"fault": "stuck", "call": 1}]}})", "'fuel_gauge.faults[0].fault'"},
      {R"({"fuel_gauge": {"faults": [{"fault": "nak"}]}})", "'fuel_gauge.faults[0].call'"},
      {R"({"i2c_devices": [{"faults": [{"calls": 3}]}]})", "'i2c_devices[0].faults[0].calls'"},
      {R"({"i2c_devices": [{"faults": {"call": 3}}]})", "'i2c_devices[0].faults'"},
  };
  // These cases are whole scenarios and are parsed as they stand.
  for (const Case& c : devices) {
    try {
      ParseScenarioText(c.fault);
      ADD_FAILURE() << "accepted: " << c.fault;
    } catch (const vboard::ScenarioError& e) {
      EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
    }
  }
}

TEST(FaultSchedule, ScenarioJsonKeepsTheSchedulesAndTheSeed) {
  // One schedule of each kind: from/every/count on a firmware service, a probability drawn from
  // seed 99, a calls list on the fuel gauge and a single call on a device entry.
  const vboard::Scenario sc = ParseScenarioText(R"({"seed": 99,
      "firmware": {"faults": [{"service": "I2cBus.SubmitRequest", "from": 3, "every": 3, "count": 4, "status": "EFI_DEVICE_ERROR"},
                              {"service": "BootServices.Stall", "probability": 0.125, "status": "EFI_DEVICE_ERROR"}]},
      "fuel_gauge": {"faults": [{"calls": [5, 2]}]},
      "i2c_devices": [{"controller": 6, "address": "0x34", "faults": [{"fault": "nak", "call": 1}]}]})");
  const auto written = vboard::ScenarioToJson(sc);
  EXPECT_EQ(written["seed"], 99);
  // A firmware fault is written back with its picking keys between service and status.
  EXPECT_EQ(written["firmware"]["faults"][0].dump(),
            R"({"service":"I2cBus.SubmitRequest","from":3,"every":3,"count":4,"status":"EFI_DEVICE_ERROR"})");
  // The gauge's entry gains "fault": "nak", which the input left out, and its calls come back
  // sorted.
  EXPECT_EQ(written["fuel_gauge"]["faults"].dump(), R"([{"fault":"nak","calls":[2,5]}])");
  const vboard::Scenario again = ParseScenarioText(written.dump());
  // The written text parses to a scenario that writes the same text.
  EXPECT_EQ(vboard::ScenarioToJson(again).dump(), written.dump());
  // The reparsed probability fault hits the same calls as the first, so the written seed
  // reproduces the draws.
  for (uint64_t call = 1; call <= 200; ++call) {
    EXPECT_EQ(again.firmware.faults[1].schedule.Hits(call), sc.firmware.faults[1].schedule.Hits(call)) << call;
  }
}

// The gauge refuses its 1st and 2nd requests: the gate reads it as failing.
TEST(DeviceFaults, TheFuelGaugeRefusesTheRequestsItsScheduleHits) {
  // Charge 60 with a charger, and the gauge refuses its first two requests.
  auto boot = BootScenario(R"({"images": ["BatteryGate"], "pmic_calls": [],
      "fuel_gauge": {"soc": 60, "charger_status": 1, "faults": [{"fault": "nak", "calls": [1, 2]}]}})");
  const vboard::RunResult& result = boot.result;
  const auto requests = boot.OfKind("i2c_bus_request");
  ASSERT_GE(requests.size(), 2u);
  // A refused address reaches the caller as EFI_NO_RESPONSE.
  EXPECT_EQ(requests[0]["status"], "EFI_NO_RESPONSE");
  EXPECT_EQ(requests[1]["status"], "EFI_NO_RESPONSE");
  const auto faults = boot.OfKind("fault");
  // One fault event per hit call, each naming the device as controller/hex-address, the kind, the
  // call number and the scenario key it came from.
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults[1]["device"], "0/0x78");
  EXPECT_EQ(faults[1]["fault"], "nak");
  EXPECT_EQ(faults[1]["call"], 2);
  EXPECT_EQ(faults[1]["source"], "fuel_gauge.faults[0]");
  // faults_injected holds one entry per scenario fault, not per hit: its calls list gathers both
  // hits.
  ASSERT_EQ(result.faults_injected.size(), 1u);
  EXPECT_EQ(result.faults_injected[0].dump(),
            R"({"source":"fuel_gauge.faults[0]","device":"0/0x78","fault":"nak","calls":[1,2]})");
  // The summary line spells out the fault, lists the hit calls and totals them.
  EXPECT_NE(result.HumanSummary().find("fault fuel_gauge.faults[0]: 0/0x78 refuses its address; hit calls 1, 2 (2 in all)"),
            std::string::npos)
      << result.HumanSummary();
}

// On a controller's bus a call is an address phase: ChargerSetup's first
// access to the identity device is refused, its second goes through.
TEST(DeviceFaults, ADeviceOnAControllerRefusesTheAddressPhaseItsScheduleHits) {
  // Registers 74 and 75 hold the identity ChargerSetup reads; the device refuses its first address
  // phase, and the chip is set to refuse its 5th.
  auto boot = BootScenario(R"({"images": ["ChargerSetup"], "pmic_calls": [],
      "i2c_devices": [{"controller": 2, "address": 7, "registers": {"74": 1, "75": 173}, "faults": [{"call": 1}]},
                      {"controller": 6, "address": "0x34"}],
      "chip": {"i2c_nak_at": 5}})");
  const vboard::RunResult& result = boot.result;
  std::vector<Json> identity;
  // Events on controller 2 are the identity device's.
  for (const auto& e : boot.OfKind("i2c")) {
    if (e["controller"] == 2) identity.push_back(e);
  }
  ASSERT_FALSE(identity.empty());
  // The first access is the refused one, call 1 of the schedule.
  EXPECT_EQ(identity[0]["ack"], false);
  // identity_valid stays null after the refused read.
  EXPECT_EQ(result.charger_setup["identity_valid"], nullptr);
  // Every injection traces a fault event: the device's, and the chip's Nth address phase.
  const auto faults = boot.OfKind("fault");
  std::vector<std::string> sources;
  for (const auto& f : faults) sources.push_back(f["source"]);
  EXPECT_EQ(sources, (std::vector<std::string>{"i2c_devices[0].faults[0]"}));
  // ChargerSetup gives up after the refused read: the chip's 5th phase never comes.
  ASSERT_EQ(result.faults_injected.size(), 2u);
  // The device's entry lists its single hit call.
  EXPECT_EQ(result.faults_injected[0]["calls"].dump(), "[1]");
  // The chip's entry is listed though it never fired: no device and an empty calls list.
  EXPECT_EQ(result.faults_injected[1].dump(), R"({"source":"chip.i2c_nak_at","device":null,"fault":"nak","calls":[]})");
}

TEST(DeviceFaults, TheChipsRefusedAddressPhaseIsAFaultEventToo) {
  // With i2c_nak_at 1 the chip refuses the run's first address phase, ChargerSetup's first access
  // to 2/7.
  auto boot = BootScenario(R"({"images": ["ChargerSetup"], "pmic_calls": [], "chip": {"i2c_nak_at": 1}})");
  const vboard::RunResult& result = boot.result;
  const auto faults = boot.OfKind("fault");
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0]["source"], "chip.i2c_nak_at");
  // Unlike the empty entry in the case above, a chip fault that fires names the device whose
  // address phase it refused.
  EXPECT_EQ(faults[0]["device"], "2/7");
  EXPECT_EQ(faults[0]["call"], 1);
  EXPECT_EQ(result.faults_injected[0]["calls"].dump(), "[1]");
}

// The every-third-request case of scenarios/ in one entry: calls 3, 6, 9, ... fail.
TEST(ServiceFaults, EveryThirdRequestFailsAndTheSummaryListsThem) {
  // Charge starts at 15 and climbs 0.2 per second while every third SubmitRequest fails;
  // pool_fail_at is set high and is not reached.
  const vboard::RunResult result = BootScenario(R"({"images": ["BatteryGate"], "pmic_calls": [],
      "fuel_gauge": {"soc": 15, "charger_status": 1, "soc_per_second": 0.2},
      "firmware": {"faults": [{"service": "I2cBus.SubmitRequest", "from": 3, "every": 3, "status": "EFI_DEVICE_ERROR"}],
                   "pool_fail_at": 1000}})").result;
  // Two entries: the request fault and the pool fault.
  ASSERT_EQ(result.faults_injected.size(), 2u);
  const Json& calls = result.faults_injected[0]["calls"];
  ASSERT_GE(calls.size(), 3u);
  // Hits are listed in order, so entry i is call 3 × (i + 1): 3, 6, 9, ...
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i], 3 * (i + 1));
  // One fault event per hit call.
  EXPECT_EQ(result.trace_kinds.at("fault"), calls.size());
  // The requests that went through are the other two of every three.
  EXPECT_EQ(result.trace_kinds.at("i2c_bus_request"), 2 * calls.size());
  // The pool fault is listed with an empty calls list, which the summary below words as hitting no
  // call.
  EXPECT_EQ(result.faults_injected[1].dump(),
            R"({"source":"firmware.pool_fail_at","service":"BootServices.AllocatePool","status":"EFI_OUT_OF_RESOURCES","calls":[]})");
  EXPECT_NE(result.HumanSummary().find("fault firmware.pool_fail_at: BootServices.AllocatePool -> EFI_OUT_OF_RESOURCES; hit no call"),
            std::string::npos);
}

}  // namespace
