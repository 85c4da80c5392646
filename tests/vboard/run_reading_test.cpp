// Reading a run: the summary's reasons, the callers on trace events, the
// resolved scenario, and the trace as a table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/boot.h"
#include "tests/support/scenario_files.h"
#include "vboard/scenario/scenario_json.h"
#include "vboard/trace/trace_table.h"

namespace {

using testing_support::Boot;
using testing_support::BootScenario;
using vboard::Json;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each case boots BatteryGate alone on one changed input, checks the gate's decision exactly, and
// checks the reason and outcome_reason only by a part of their text. It then checks that the human
// summary joins them as "gate: <decision>: <reason>".
TEST(RunSummary, GivesTheGatesDecisionAndItsReason) {
  // The what field labels each case in failure messages, since every case runs in the same loop.
  struct Case {
    const char* what;
    const char* scenario;
    const char* decision;
    const char* reason;    // a part of the reason
    const char* outcome;   // the run's outcome_reason, a part of it
  };
  // Setup bytes 455 and 456 are keyed in decimal and read as limit and enable, as the reasons
  // show. In "charged", a charge of 15 rising 0.2 a second reaches the limit 20 after 25 s, and
  // the reason pins the timer tick at 26.0 s that saw it. In "time limit", a charge of 10 with no
  // rise set is still below 20 when max_sim_seconds 40 ends the run.
  const Case cases[] = {
      {"disabled", R"({"images": ["BatteryGate"], "firmware": {"setup": {"bytes": {"455": 20, "456": 0}}}})",
       "disabled", "byte 456 (enable) is not 1", "every image returned"},
      {"sufficient", R"({"images": ["BatteryGate"], "fuel_gauge": {"soc": 50}})", "charge sufficient",
       "charge 50 at or above limit 20", "every image returned"},
      {"no charger", R"({"images": ["BatteryGate"], "fuel_gauge": {"soc": 5, "charger_status": 0}})", "shutdown",
       "charge 5 below limit 20, no charger (charger status 0)", "BatteryGate called ResetSystem (shutdown)"},
      {"fuel gauge failing",
       R"({"images": ["BatteryGate"], "firmware": {"i2c_bus": {"status": "EFI_DEVICE_ERROR"}}})", "shutdown",
       "fuel gauge failing (\"ERROR - This platform does not support this device!\")",
       "BatteryGate called ResetSystem (shutdown)"},
      {"no fuel gauge instance", R"({"images": ["BatteryGate"], "firmware": {"i2c_bus": {"controllers": []}}})",
       "shutdown", "fuel gauge failing (\"Failed to locate i2c bus protocol.\")", "ResetSystem"},
      {"no graphics output",
       R"({"images": ["BatteryGate"], "firmware": {"gop": null}, "fuel_gauge": {"soc": 10}})",
       "no graphics output", "charge 10 below limit 20 with a charger, but no graphics output", "every image returned"},
      {"charged",
       R"({"images": ["BatteryGate"], "fuel_gauge": {"soc": 15, "soc_per_second": 0.2}})", "waited until charged",
       "the timer tick at 26.0 s found the charge at the limit", "every image returned"},
      {"time limit",
       R"({"images": ["BatteryGate"], "max_sim_seconds": 40, "fuel_gauge": {"soc": 10}})", "still waiting",
       "time limit reached", "time limit reached (max_sim_seconds 40) while BatteryGate ran"},
  };
  for (const Case& c : cases) {
    // Boots the board on the scenario text; boot.result holds the run that Summary and
    // HumanSummary read.
    Boot boot = BootScenario(c.scenario);
    const Json summary = boot.result.Summary();
    // ASSERT leaves the whole test, so once one case lacks a gate object, the cases after it are
    // not run.
    ASSERT_TRUE(summary["gate"].is_object()) << c.what;
    EXPECT_EQ(summary["gate"]["decision"], c.decision) << c.what;
    const std::string reason = summary["gate"]["reason"];
    EXPECT_TRUE(Has(reason, c.reason)) << c.what << ": " << reason;
    EXPECT_TRUE(Has(summary["outcome_reason"], c.outcome)) << c.what << ": " << summary["outcome_reason"];
    EXPECT_TRUE(Has(boot.result.HumanSummary(), "gate: " + std::string(c.decision) + ": " + reason)) << c.what;
  }
}

// The image list records each image's status, together with the charge and charger status seen
// when it returned, for a shutdown run and for the demo.
TEST(RunSummary, ImageStatusAndTheFuelGaugeWhenEachImageReturned) {
  // Without a charger the gate shuts down, so the second image never starts.
  {
    // Only fuel_gauge is set, so the default image list runs. Charge 5 with charger status 0 makes
    // the gate shut down.
    Boot shutdown = BootScenario(R"({"fuel_gauge": {"soc": 5, "charger_status": 0}})");
    const Json images = shutdown.result.Summary()["images"];
    // Only images that started are listed, so a shutdown during the first image leaves one entry.
    ASSERT_EQ(images.size(), 1u);
    // An image cut off by a shutdown gets this text in place of an EFI status.
    EXPECT_EQ(images[0]["status"], "did not return (shutdown)");
    EXPECT_EQ(images[0]["charger_status"], 0);
  }
  Boot demo = BootScenario(testing_support::LoadScenario("demo"));
  const Json both = demo.result.Summary()["images"];
  ASSERT_EQ(both.size(), 2u);
  // 15 + 0.2 a second: 21 when the gate returns after 30 s.
  EXPECT_EQ(both[0]["status"], "EFI_SUCCESS");
  EXPECT_EQ(both[0]["soc"], 21);
  EXPECT_EQ(both[0]["charger_status"], 1);
  // Both images record 21, the value the gauge gave when each of them returned.
  EXPECT_EQ(both[1]["name"], "ChargerSetup");
  EXPECT_EQ(both[1]["soc"], 21);
}

// Each case runs ChargerSetup alone and sets only the I2C devices present. The empty pmic_calls
// list keeps other callers' accesses out of the account.
TEST(RunSummary, ChargerSetupsAccountSaysWhy) {
  struct Case {
    const char* what;
    const char* devices;
    const char* reason;  // a part of it
    size_t writes;
  };
  // Register keys are decimal: 74 is reg 0x4A, 75 is reg 0x4B, and 220 is the 0xDC the reason
  // prints. Device "2/7" is controller 2, address 7, while "6/0x34" gives its address as a hex
  // string. In "no charger device" both writes are refused yet counted, so writes lists attempts.
  const Case cases[] = {
      {"valid identity", R"([{"controller": 2, "address": 7, "registers": {"74": 1, "75": 220}},
                             {"controller": 6, "address": "0x34"}])",
       "reg 0x4A identity valid read 0x01, reg 0x4B identity code read 0xDC (220): wrote reg 0x35 charger setting 1 = 0x98, "
       "reg 0x33 charger setting 2 = 0x62", 2},
      {"identity not valid", R"([{"controller": 2, "address": 7, "registers": {"74": 2}},
                                 {"controller": 6, "address": "0x34"}])",
       "reg 0x4A identity valid read 0x02, not 0x01: nothing written", 0},
      {"no identity device", R"([{"controller": 6, "address": "0x34"}])",
       "device 2/7 refused the read of reg 0x4A identity valid: nothing written", 0},
      {"no charger device", R"([{"controller": 2, "address": 7, "registers": {"74": 1, "75": 1}}])",
       "reg 0x4B identity code read 0x01 (1): wrote reg 0x35 charger setting 1 refused, reg 0x33 charger setting 2 refused", 2},
  };
  for (const Case& c : cases) {
    // The devices text is spliced in as raw JSON, so each case's array must itself be valid JSON.
    Boot boot = BootScenario(R"({"images": ["ChargerSetup"], "pmic_calls": [], "i2c_devices": )" +
                             std::string(c.devices) + "}");
    const Json account = boot.result.Summary()["charger_setup"];
    EXPECT_TRUE(Has(account["reason"], c.reason)) << c.what << ": " << account["reason"];
    // The writes count holds two entries even when both were refused, and zero when ChargerSetup
    // wrote nothing.
    EXPECT_EQ(account["writes"].size(), c.writes) << c.what;
  }
}

// Finds a summary entry by device name with a linear search and returns a pointer into summary, or
// nullptr when there is none. The pointer is valid only while summary lives.
const Json* Device(const Json& summary, const std::string& device) {
  for (const auto& d : summary["i2c_devices"]) {
    if (d["device"] == device) return &d;
  }
  return nullptr;
}

TEST(RunSummary, CountsRefusedAccessesOfAMissingDevice) {
  // Board type 3's PMIC is not on the default board: every access is refused,
  // while Initialize itself answers EFI_SUCCESS.
  Boot boot = BootScenario(R"({"images": ["ChargerSetup"], "pmic_calls": ["Initialize"],
                               "firmware": {"platform_info": {"board_type": 3, "board_variant": 0}}})");
  const Json summary = boot.result.Summary();
  ASSERT_EQ(summary["pmic_calls"].size(), 1u);
  const Json& call = summary["pmic_calls"][0];
  EXPECT_EQ(call["result"], "EFI_SUCCESS");
  // Checking that there was at least one access keeps the equality on the next line from passing
  // trivially as 0 == 0.
  EXPECT_GT(call["i2c_accesses"].get<size_t>(), 0u);
  EXPECT_EQ(call["i2c_refused"], call["i2c_accesses"]);

  // Sums refusals over devices that were reached through a controller and that the scenario does
  // not hold. Each of them must have refused every access and been touched by the Initialize call
  // alone.
  size_t refused = 0;
  for (const auto& d : summary["i2c_devices"]) {
    if (d["path"] != "controller" || d["in_scenario"].get<bool>()) continue;
    EXPECT_EQ(d["refused"], d["accesses"]) << d.dump();
    EXPECT_EQ(d["callers"].size(), 1u) << d.dump();
    EXPECT_TRUE(d["callers"].contains("pmic_call Initialize")) << d.dump();
    refused += d["refused"].get<size_t>();
  }
  // Equality means every refusal of the call landed on a device outside the scenario.
  EXPECT_EQ(refused, call["i2c_refused"].get<size_t>());
  // The devices the scenario holds answered ChargerSetup.
  const Json* identity = Device(summary, "2/7");
  ASSERT_NE(identity, nullptr);
  // Two accesses without a refusal: the identity device answered ChargerSetup while the PMIC's
  // devices refused.
  EXPECT_EQ((*identity)["accesses"], 2);
  EXPECT_EQ((*identity)["refused"], 0);
  EXPECT_TRUE(Has(boot.result.HumanSummary(), "(all: no device answered)")) << boot.result.HumanSummary();
}

// Replays the trace while keeping in running the caller each event should name. It starts as
// firmware, becomes the image at image_start or "pmic_call <op>" at pmic_call_start, and goes back
// to firmware after image_return, pmic_call, or an event group signal.
TEST(TraceCallers, EveryEventNamesWhoCausedIt) {
  Boot boot = BootScenario(testing_support::LoadScenario("demo"));
  const auto& events = boot.board().trace().Events();
  std::string running = "firmware";
  size_t starts = 0;
  for (const auto& e : events) {
    ASSERT_TRUE(e.contains("caller")) << e.dump();
    const std::string kind = e["kind"];
    // Set before the check, so the image_start event itself is attributed to the image.
    if (kind == "image_start") running = e["image"];
    if (kind == "pmic_call_start") {
      running = "pmic_call " + e["op"].get<std::string>();
      ++starts;
    }
    // The switch to virtual addresses runs ChargerSetup's notification.
    if (kind == "event_group" && e["action"] == "signal") running = "firmware";
    // The conversions come after the signal has set running to firmware, yet they name
    // ChargerSetup. They are therefore checked on their own and skip the general check.
    if (kind == "convert_pointer") {
      EXPECT_EQ(e["caller"], "ChargerSetup");
      continue;
    }
    EXPECT_EQ(e["caller"], running) << e.dump();
    // Reset after the check, so the closing event still carries the image or call as its caller.
    if (kind == "image_return" || kind == "pmic_call") running = "firmware";
  }
  // Each pmic_call_start is matched by exactly one pmic_call event.
  EXPECT_EQ(starts, boot.OfKind("pmic_call").size());
  EXPECT_EQ(boot.OfKind("convert_pointer").size(), 4u);
}

TEST(ScenarioJson, ReadingItBackGivesTheSameScenario) {
  // Scenarios that set keys of every section away from their defaults.
  const char* scenarios[] = {
      "{}",
      R"({"images": ["ChargerSetup"], "max_sim_seconds": 12.5,
          "firmware": {"system_table_revision": "0x0002001E", "setup": {"size": 500, "bytes": {"455": 7, "456": 1, "3": 9}},
                       "gop": {"width": 1024, "height": 768}, "console": {"columns": 100, "rows": 31},
                       "tsc_table": 2000000000, "platform_info": {"board_type": 1, "board_variant": 9},
                       "hob_list": false, "policy_flag": 1, "controller_area": {"6": "0xFE000000"},
                       "pool_fail_at": 3, "image_code_type": "boot", "smm": true,
                       "i2c_bus": {"controllers": [0, 2], "status": "EFI_WARN_STALE_DATA",
                                   "decoys": [{"cid": 5, "cidstr": "I2C00\\SFFFF\\400K", "short_node": true}]}},
          "fuel_gauge": {"soc": 33, "charger_status": 2, "soc_per_second": 0.25, "unplug_at_s": 12},
          "chip": {"tsc_hz": 1000000000, "revision": "0x02", "function_disable": "0x02000000",
                   "pm_decode_enabled": false, "pm_timer_present": false, "pm_timer_start": "0xFFFF00",
                   "semaphore": {"in_use": false, "grant_after_us": null}, "pci_hidden": [3],
                   "memory_enabled": [{"controller": 1, "bar0": "0xFE911000", "bar1": "0xFE912000"}],
                   "i2c_faults": [{"controller": 6, "never_idle": true, "no_read_data": true}], "i2c_nak_at": 4},
          "i2c_devices": [{"controller": 6, "address": "0x5E", "registers": {"1": 2}, "nak": true,
                           "read_sequence": {"114": [3, 1, 0]}, "read_only": [5], "nak_reads": [7]}],
          "sideband": {"0x104": "0x100"},
          "pmic_calls": ["TestStatusA", {"op": "ApplyInitTable", "table": [[1, 2, 3, 4]]}]})",
      R"({"firmware": {"setup": null, "gop": null, "platform_info": null, "policy_flag": null}})",
  };
  // Each text goes through a round trip: text to Scenario to JSON, back to Scenario, and to JSON
  // again. Both JSON forms must be equal, and the null sections of the third text must survive it
  // too.
  for (const char* text : scenarios) {
    const Json first = vboard::ScenarioToJson(vboard::ParseScenarioText(text));
    const Json again = vboard::ScenarioToJson(vboard::ParseScenario(first));
    EXPECT_EQ(again, first) << text;
    // Every key is written, so nothing depends on the reader's defaults.
    EXPECT_EQ(first.size(), vboard::ScenarioToJson(vboard::Scenario{}).size()) << text;
  }
}

// The second column is time since the caller began. Each row minus it gives 30.047202 s, for
// example 30.047305 - 0.000103, so all four rows count from the same start.
TEST(TraceTable, ShowsChargerSetupsFourAccessesInHex) {
  Boot boot = BootScenario(testing_support::LoadScenario("demo"));
  vboard::ShowOptions options;
  options.image = "ChargerSetup";
  options.kinds = {"i2c"};
  const std::vector<std::string> expected = {
      "       t (s) +caller (ms)  caller                 kind             event",
      "   30.047305        0.103  ChargerSetup           i2c              2/7 identity: read reg 0x4A identity valid = 0x01",
      "   30.047407        0.205  ChargerSetup           i2c              2/7 identity: read reg 0x4B identity code = 0xAD",
      "   30.047498        0.296  ChargerSetup           i2c              6/0x34 charger: write reg 0x35 charger setting 1 = 0x08",
      "   30.047584        0.382  ChargerSetup           i2c              6/0x34 charger: write reg 0x33 charger setting 2 = 0xEA",
  };
  EXPECT_EQ(vboard::TraceTable(boot.board().trace().Events(), options), expected);
}

TEST(TraceTable, FoldsTheMessageBusWritesIntoTheirOperation) {
  Boot boot = BootScenario(R"({"images": ["ChargerSetup"]})");
  size_t carried = 0;
  size_t operations = 0;
  for (const auto& e : boot.board().trace().Events()) {
    // Writes in this address range are what the table folds. Sideband events are the operations
    // they carry.
    if (e["kind"] == "mmio_write" && e["address"] >= 0xE00000D0 && e["address"] <= 0xE00000D8) ++carried;
    if (e["kind"] == "sideband") ++operations;
  }
  ASSERT_GT(operations, 0u);
  // More writes than operations, so at least one operation is made of several writes and folding
  // is actually exercised.
  ASSERT_GT(carried, operations);
  // Empty options mean no filter, so every event kind reaches the table.
  const auto lines = vboard::TraceTable(boot.board().trace().Events(), {});
  size_t shown = 0;
  for (const auto& line : lines) {
    EXPECT_FALSE(Has(line, "message-bus")) << line;
    if (Has(line, " sideband ")) ++shown;
  }
  // One table line per sideband operation, and no line for the writes it folded.
  EXPECT_EQ(shown, operations);
}

TEST(TraceTable, FiltersByCallerKindAndTime) {
  Boot boot = BootScenario(testing_support::LoadScenario("demo"));
  const auto& events = boot.board().trace().Events();
  struct Case {
    const char* what;
    vboard::ShowOptions options;
    size_t lines;  // without the header
  };
  // Without an image, from and to are run times, as the "run end, absolute" label says. run_end
  // falls between 30 s and 31 s, so a window ending at 29 s holds none.
  const Case cases[] = {
      // The 1 s and the 10 s stalls of the gate: 21 in all, 11 in its first 20 s.
      {"stalls", {"BatteryGate", {"stall"}, std::nullopt, std::nullopt}, 21},
      {"first 20 s", {"BatteryGate", {"stall"}, std::nullopt, 20.0}, 11},
      {"every PMIC call", {"pmic_call", {"pmic_call_start", "pmic_call"}, std::nullopt, std::nullopt}, 2},
      {"one operation", {"pmic_call Initialize", {"pmic_call"}, std::nullopt, std::nullopt}, 1},
      {"run end, absolute", {std::nullopt, {"run_end"}, 30.0, 31.0}, 1},
      {"nothing before", {std::nullopt, {"run_end"}, std::nullopt, 29.0}, 0},
  };
  for (const Case& c : cases) {
    // The header line is always present, even when no event matches: the "nothing before" case
    // expects 1 line.
    EXPECT_EQ(vboard::TraceTable(events, c.options).size(), c.lines + 1) << c.what;
  }
  double seconds = 0;
  // A suffix picks the unit (ms, us), a bare number is seconds, and a word is rejected. The value
  // after a rejected parse is not checked.
  EXPECT_TRUE(vboard::ParseSeconds("250ms", &seconds));
  EXPECT_DOUBLE_EQ(seconds, 0.25);
  EXPECT_TRUE(vboard::ParseSeconds("40us", &seconds));
  EXPECT_DOUBLE_EQ(seconds, 40e-6);
  EXPECT_TRUE(vboard::ParseSeconds("2", &seconds));
  EXPECT_DOUBLE_EQ(seconds, 2.0);
  EXPECT_FALSE(vboard::ParseSeconds("soon", &seconds));
}

}  // namespace
