// The runner's pmic_calls: which table is called, how entries name their
// operations and arguments, and what the trace reports.
#include <gtest/gtest.h>

#include "tests/pmic/pmic_boot.h"
#include "vboard/chip/chip.h"
#include "vboard/chip/i2c_controller_model.h"
#include "vboard/run/i2c_summary.h"
#include "vboard/scenario/scenario.h"

namespace {

using pmic_test::CallEvents;
using pmic_test::PmicCalls;
using pmic_test::Sequence;
using testing_support::Boot;
using testing_support::BootScenario;
using vboard::Json;

// Board type 1 with its two devices; the given calls.
std::string Set1Board(const std::string& calls, const std::string& main_registers = "{}") {
  // The calls and main_registers texts are spliced in unchecked, so each must already be valid
  // JSON. main_registers seeds only the controller 6 device at 0x5E; the two controller 2 devices
  // are fixed.
  return R"({"images": ["ChargerSetup"], "firmware": {"platform_info": {"board_type": 1}},
             "i2c_devices": [{"controller": 2, "address": 7, "registers": {"74": 0}},
                             {"controller": 6, "address": "0x5E", "registers": )" +
         main_registers + R"(},
                             {"controller": 2, "address": "0x6B", "registers": {"0x08": "0x80"}}],
             "pmic_calls": )" + calls + "}";
}

TEST(PmicCalls, ResultsAndOutParametersAreReportedByName) {
  // Entries are either a bare operation name or an object with "op" and "args"; numbers may be
  // written in decimal or as hexadecimal strings.
  Boot boot = BootScenario(Set1Board(R"(["TestStatusC", {"op": "ReadRegister", "args": ["0x00"]},
      {"op": "WriteRegister", "args": [16, "0x5A"]}, "GetDeviceId", "DetectType", "ClearEventFlags",
      "Read32BitValue", "ReadConversionA"])",
                                     R"({"0x00": "0xA9", "0x03": "0x20", "0x63": 1, "0x64": 2, "0x65": 3, "0x66": 4})"));
  const auto calls = PmicCalls(boot);
  ASSERT_EQ(calls.size(), 8u);
  for (const auto& call : calls) {
    EXPECT_EQ(call["image"], "ChargerSetup");
    // Board type 1 selects set 1 and ChargerSetup is the only image, so every call goes through
    // that image's table.
    EXPECT_EQ(call["set"], 1);
  }
  EXPECT_EQ(calls[0]["result"], "TRUE");
  EXPECT_EQ(calls[1]["result"], 0xA9);
  // The argument given as "0x00" is reported back as the number 0, and the byte 0xA9 seeded at
  // register 0x00 comes back as the result.
  EXPECT_EQ(calls[1]["args"], Json::array({0}));
  EXPECT_EQ(calls[2]["result"], "EFI_SUCCESS");
  // The decimal 16 names register 0x10, so the written 0x5A is read back from the device model
  // itself, not from the trace.
  EXPECT_EQ(boot.board().chip().i2c()->controller(6).FindDevice(0x5E)->Register(0x10), 0x5A);
  EXPECT_EQ(calls[3]["result"], "EFI_SUCCESS");
  EXPECT_EQ(calls[3]["out"], (Json{{"first", 2}, {"second", 5}}));
  EXPECT_EQ(calls[4]["result"], "TRUE");
  EXPECT_EQ(calls[4]["out"], (Json{{"code", 1}}));
  EXPECT_TRUE(calls[5]["result"].is_null());  // returns nothing
  // The four bytes seeded at 0x63 to 0x66 (1, 2, 3, 4) come back as 0x01020304, with the lowest
  // register as the most significant byte.
  EXPECT_EQ(calls[6]["result"], 0x01020304);
  EXPECT_EQ(calls[7]["result"], 0);  // a shared default, called all the same
  // Every entry that reaches a handler carries a timing key; null slots below do not.
  for (const auto& call : calls) EXPECT_TRUE(call.contains("us"));
  // Each call's bus accesses come before its own record.
  const auto per_call = CallEvents(boot);
  // CallEvents splits the trace at each pmic_call record, so index 1 holds only ReadRegister's bus
  // traffic.
  EXPECT_EQ(Sequence(per_call[1]), (std::vector<std::string>{"R5E:00=A9"}));
  // ClearEventFlags is a single write of 0x1F to register 0x12, with no read first.
  EXPECT_EQ(Sequence(per_call[5]), (std::vector<std::string>{"W5E:12=1F"}));
  // The shared default touches no device at all.
  EXPECT_TRUE(Sequence(per_call[7]).empty());
}

// Arguments seed the out parameters in order, and any not given start at 0; a handler that does
// not write one leaves the seeded value in the report.
TEST(PmicCalls, OutParametersStartFromTheGivenValues) {
  Boot boot = BootScenario(R"({"images": ["ChargerSetup"], "firmware": {"platform_info": {"board_type": 4}},
      "pmic_calls": [{"op": "GetEventFlags", "args": ["0x5A"]}, "GetEventFlags", {"op": "GetDeviceId", "args": [7]}]})");
  const auto calls = PmicCalls(boot);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0]["out"], (Json{{"flags", 0x5A}}));  // not written on this board
  EXPECT_EQ(calls[1]["out"], (Json{{"flags", 0}}));
  EXPECT_EQ(calls[2]["out"], (Json{{"first", 7}, {"second", 0}}));
}

TEST(PmicCalls, NullSlotsAreReportedNotCalled) {
  Boot boot = BootScenario(Set1Board(R"([{"op": "ReadAuxRegister", "args": [1]}, "ProgramAuxSequence", "TestStatusF"])"));
  const auto calls = PmicCalls(boot);
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& call : calls) {
    EXPECT_EQ(call["result"], "null slot");
    // A null slot has no handler to time, so the timing key is absent.
    EXPECT_FALSE(call.contains("us"));
  }
  // Each call is its start and its result, with nothing on the bus between.
  for (const auto& events : CallEvents(boot)) {
    // Exactly two events: the start record and the result, with no i2c event between them.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["kind"], "pmic_call_start");
  }
}

// Table rows are [register, mode, mask, value], in the same order as RegisterInitEntry.
TEST(PmicCalls, ApplyInitTableTakesItsTable) {
  Boot boot = BootScenario(Set1Board(R"([{"op": "ApplyInitTable", "table": [["0x40", 3, "0x81", 0], [65, 4, 255, 1], [66, 0, 0, 1]]},
                                         {"op": "ApplyInitTable", "table": []}, "ApplyInitTable"])",
                                     R"({"0x40": "0xFF", "0x41": 7, "0x42": 9})"));
  const auto calls = PmicCalls(boot);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0]["count"], 3);
  EXPECT_EQ(calls[0]["result"], "EFI_SUCCESS");
  const auto per_call = CallEvents(boot);
  // The first row turns 0xFF into 0xFF & ~0x81 = 0x7E; the mode 4 row and the mask 0 row only read
  // their registers.
  EXPECT_EQ(Sequence(per_call[0]), (std::vector<std::string>{"R5E:40=FF", "W5E:40=7E", "R5E:41=07", "R5E:42=09"}));
  EXPECT_EQ(calls[1]["count"], 0);
  EXPECT_TRUE(Sequence(per_call[1]).empty());
  // Leaving the table out gives the same count of 0 as an empty table.
  EXPECT_EQ(calls[2]["count"], 0);
}

// These scenarios give no platform_info, and every case expects set 2.
TEST(PmicCalls, TheLastImageThatSelectedATableIsCalled) {
  struct Case {
    const char* scenario;
    const char* image;
    int set;
  };
  const Case cases[] = {
      {R"({"images": ["BatteryGate", "ChargerSetup"], "fuel_gauge": {"soc": 90}, "pmic_calls": ["GetDeviceId"]})",
       "ChargerSetup", 2},
      {R"({"images": ["ChargerSetup", "BatteryGate"], "fuel_gauge": {"soc": 90}, "pmic_calls": ["GetDeviceId"]})",
       "BatteryGate", 2},
      // ChargerSetup refuses the system table before its start-up steps: BatteryGate's table.
      {R"({"images": ["BatteryGate", "ChargerSetup"], "fuel_gauge": {"soc": 90}, "pmic_calls": ["GetDeviceId"],
           "firmware": {"system_table_revision": "0x0001FFFF"}})",
       "BatteryGate", 2},
      // An entry may name the image whose instance it uses.
      {R"({"images": ["BatteryGate", "ChargerSetup"], "fuel_gauge": {"soc": 90},
           "pmic_calls": [{"op": "GetDeviceId", "image": "BatteryGate"}]})",
       "BatteryGate", 2},
  };
  for (const Case& c : cases) {
    Boot boot = BootScenario(c.scenario);
    const auto calls = PmicCalls(boot);
    // Each scenario has a single call, so exactly one record is expected whichever image serves
    // it.
    ASSERT_EQ(calls.size(), 1u) << c.scenario;
    EXPECT_EQ(calls[0]["image"], c.image) << c.scenario;
    EXPECT_EQ(calls[0]["set"], c.set) << c.scenario;
  }
}

TEST(PmicCalls, WithoutASelectedTableNothingIsCalled) {
  // Board type 5 is out of range, a null record and a missing HOB list give nothing to read, and
  // size 100 is not the record's size.
  for (const char* firmware : {R"({"platform_info": {"board_type": 5}})", R"({"platform_info": null})",
                               R"({"hob_list": false})", R"({"platform_info": {"board_type": 2, "size": 100}})"}) {
    Boot boot = BootScenario(std::string(R"({"images": ["ChargerSetup"], "pmic_calls": ["Initialize", "TestStatusA"],
                                             "firmware": )") + firmware + "}");
    const auto calls = PmicCalls(boot);
    ASSERT_EQ(calls.size(), 2u) << firmware;
    for (const auto& call : calls) {
      EXPECT_EQ(call["result"], "no table selected") << firmware;
      // With no table there is no image whose instance was used, so the record has no image key.
      EXPECT_FALSE(call.contains("image"));
    }
    // A missing table only affects the calls; the boot itself still completes normally.
    EXPECT_EQ(boot.result.outcome, vboard::Outcome::Boot);
  }
}

// No platform_info is given here, so this is the guarded board type 2.
TEST(PmicCalls, AResetByAGuardedAccessStopsTheCalls) {
  // Board type 2 guards every access; the semaphore is never granted.
  Boot boot = BootScenario(R"({"images": ["ChargerSetup"], "chip": {"semaphore": {"grant_after_us": null}},
                               "pmic_calls": ["Initialize", "TestStatusA"]})");
  // The never-granted semaphore ends in a platform reset inside the first call.
  EXPECT_EQ(boot.result.outcome, vboard::Outcome::Reset);
  const auto calls = PmicCalls(boot);
  ASSERT_EQ(calls.size(), 1u);
  // The call that was under way when the board stopped is recorded with the stop as its result,
  // and no later entry runs.
  EXPECT_EQ(calls[0]["result"], "board stopped: reset");
  // The run result holds the same single record as the trace.
  EXPECT_EQ(boot.result.pmic_calls.size(), 1u);
  EXPECT_EQ(boot.result.Summary()["outcome"], "reset");
  // The virtual-address switch did not happen either.
  for (const auto& e : boot.OfKind("event_group")) EXPECT_NE(e["action"], "signal");
}

TEST(PmicCalls, SummaryCarriesTheCalls) {
  Boot boot = BootScenario(Set1Board(R"(["TestStatusA", "Initialize"])"));
  // Summary() carries each call's op and result, in scenario order.
  const Json summary = boot.result.Summary();
  ASSERT_EQ(summary["pmic_calls"].size(), 2u);
  EXPECT_EQ(summary["pmic_calls"][0]["op"], "TestStatusA");
  EXPECT_EQ(summary["pmic_calls"][1]["result"], "EFI_SUCCESS");
  const std::string human = boot.result.HumanSummary();
  // The readable form is "pmic <op> (set <n> of <image>): <result>", one line per call.
  EXPECT_NE(human.find("pmic TestStatusA (set 1 of ChargerSetup): TRUE"), std::string::npos) << human;
  EXPECT_NE(human.find("pmic Initialize (set 1 of ChargerSetup): EFI_SUCCESS"), std::string::npos) << human;
}

TEST(PmicCalls, ChargerSetupsSummaryLineLeavesThemOut) {
  // Board type 2's Initialize runs on the charger's device.
  Boot boot = BootScenario(R"({"images": ["ChargerSetup"], "pmic_calls": ["Initialize"]})");
  ASSERT_EQ(PmicCalls(boot).size(), 1u);
  // Initialize touches the 0x34 device, but the expected line holds only the image's own start-up
  // reads of device 7 on controller 2 and writes to 0x34.
  EXPECT_EQ(vboard::SummarizeI2cAccesses(boot.board().trace().Events(), "ChargerSetup"),
            "ChargerSetup: read 2/7 reg 0x4A identity valid = 0x01, reg 0x4B identity code = 0xAD; "
            "wrote 6/0x34 reg 0x35 charger setting 1 = 0x08, reg 0x33 charger setting 2 = 0xEA");
}

// Each case is rejected at parse time, and the error must quote the path of the offending key.
TEST(PmicCalls, ScenarioErrorsNameTheKey) {
  struct Case {
    const char* calls;
    const char* key;
  };
  const Case cases[] = {
      {R"(["Initialise"])", "'pmic_calls[0]'"},
      {R"(["Initialize", {"op": "ReadRegisterX", "args": [1]}])", "'pmic_calls[1].op'"},
      {R"([{"args": [1]}])", "'pmic_calls[0].op'"},
      {R"([{"op": 5}])", "'pmic_calls[0].op'"},
      {R"([{"op": "ReadRegister", "arg": [1]}])", "'pmic_calls[0].arg'"},
      {R"(["ReadRegister"])", "'pmic_calls[0]'"},
      {R"([{"op": "ReadRegister"}])", "'pmic_calls[0].args'"},
      {R"([{"op": "ReadRegister", "args": [256]}])", "'pmic_calls[0].args[0]'"},
      {R"([{"op": "WriteRegister", "args": [1, 2, 3]}])", "'pmic_calls[0].args'"},
      {R"([{"op": "ApplyTypeSettings", "args": ["0x100000000"]}])", "'pmic_calls[0].args[0]'"},
      {R"([{"op": "Initialize", "table": []}])", "'pmic_calls[0].table'"},
      {R"([{"op": "ApplyInitTable", "args": [1]}])", "'pmic_calls[0].args'"},
      {R"([{"op": "ApplyInitTable", "table": [[1, 2, 3]]}])", "'pmic_calls[0].table[0]'"},
      {R"([{"op": "ApplyInitTable", "table": [[1, 2, 256, 0]]}])", "'pmic_calls[0].table[0][2]'"},
      {R"([42])", "'pmic_calls[0]'"},
      {R"("Initialize")", "'pmic_calls'"},
      {R"([{"op": "Initialize", "image": "StandIn"}])", "'pmic_calls[0].image'"},
      {R"([{"op": "Initialize", "image": 1}])", "'pmic_calls[0].image'"},
  };
  // The scenario text is parsed without booting, so only the pmic_calls key is checked here.
  for (const Case& c : cases) {
    try {
      vboard::ParseScenarioText(std::string(R"({"pmic_calls": )") + c.calls + "}");
      // Reached only if parsing did not throw.
      ADD_FAILURE() << c.calls << " was accepted";
    } catch (const vboard::ScenarioError& e) {
      // Matching the quoted path rather than the whole message keeps the check independent of the
      // rest of the error text.
      EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << c.calls << ": " << e.what();
    }
  }
  // Names are case-sensitive and every slot is known by its name.
  EXPECT_NO_THROW(vboard::ParseScenarioText(R"({"pmic_calls": ["TestStatusF", "ReservedA", "ReservedB",
      {"op": "SelectMode", "args": [1]}, {"op": "GetEventFlags", "args": []}]})"));
}

}  // namespace
