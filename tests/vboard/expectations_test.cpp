// A scenario's "expect" section: each kind of expectation holds on a run
// that does what it says and fails, naming its key and what was seen, on one
// that does not; a wrong section is a scenario error naming the key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vboard/scenario/scenario.h"
#include "vboard/scenario/scenario_json.h"
#include "vboard/run/session.h"

namespace {

using vboard::ParseScenarioText;

// ChargerSetup on its own: it reads the identity and writes the charger.
constexpr const char* kChargerSetupRun = R"("images": ["ChargerSetup"], "pmic_calls": ["Initialize"])";

// The keys of the expectations of a section that fail on one run.
std::vector<std::string> FailedKeys(const std::string& expect, const vboard::RunResult& result,
                                    const std::vector<vboard::Json>& events) {
  // Parses a scenario holding only the given section and checks it against a run already made, so
  // one run serves every case; it returns just the failing keys.
  const vboard::Expectations parsed = ParseScenarioText(R"({"expect": )" + expect + "}").expect;
  std::vector<std::string> keys;
  // The cases expect these keys in sorted order, not section order: BatteryGate's image key comes
  // before ChargerSetup's though it is written second.
  for (const auto& f : vboard::CheckExpectations(parsed, result, events)) keys.push_back(f.key);
  return keys;
}

TEST(Expectations, EachKindHoldsOrFailsByItsKey) {
  // No expect section here; each case's section is parsed on its own by FailedKeys.
  vboard::Session session(ParseScenarioText(std::string("{") + kChargerSetupRun + "}"));
  const vboard::RunResult result = session.Run();
  // A reference into the session's trace, valid while session lives, which covers the whole test.
  const std::vector<vboard::Json>& events = session.board().trace().Events();
  struct Case {
    const char* expect;
    std::vector<std::string> failed;
  };
  // Bytes may be hex strings or numbers: [51, 234] is ["0x33", "0xEA"]. With "by" only
  // ChargerSetup's writes count, and both pairs must be listed: naming one of them fails. "2/7"
  // holds "none" because the identity device is only read. A bare trace count is exact, while
  // at_least and at_most bound it, so "i2c": {"at_most": 3} fails on a run with four or more i2c
  // events.
  const Case cases[] = {
      {R"({"outcome": "boot", "outcome_reason": "every image returned"})", {}},
      {R"({"outcome": "shutdown", "outcome_reason": "ResetSystem"})", {"expect.outcome", "expect.outcome_reason"}},
      {R"({"images": {"ChargerSetup": "EFI_SUCCESS"}})", {}},
      {R"({"images": {"ChargerSetup": "EFI_UNSUPPORTED", "BatteryGate": "EFI_SUCCESS"}})",
       {"expect.images.BatteryGate", "expect.images.ChargerSetup"}},
      {R"({"gate": null})", {}},
      {R"({"gate": "charge sufficient"})", {"expect.gate"}},
      {R"({"i2c_writes": {"6/0x34": {"by": "ChargerSetup", "writes": [["0x35", "0x08"], [51, 234]]}, "2/7": "none"}})", {}},
      {R"({"i2c_writes": {"6/0x34": {"by": "ChargerSetup", "writes": [["0x35", "0x08"]]}}})", {"expect.i2c_writes.6/0x34"}},
      {R"({"i2c_writes": {"6/0x34": "none"}})", {"expect.i2c_writes.6/0x34"}},  // the PMIC call writes it too
      {R"({"i2c_writes": {"1/0x10": "none"}})", {}},
      {R"({"console_absent": ["Battery"], "console": []})", {}},
      {R"({"console": ["Battery"]})", {"expect.console[0]"}},
      {R"({"pmic_calls": ["EFI_SUCCESS"]})", {}},
      {R"({"pmic_calls": []})", {"expect.pmic_calls"}},
      {R"({"trace_counts": {"reset": 0, "pmic_call": 1, "i2c": {"at_least": 4}}})", {}},
      {R"({"trace_counts": {"pmic_call": 2, "i2c": {"at_most": 3}, "fault": {"at_least": 1}}})",
       {"expect.trace_counts.fault", "expect.trace_counts.i2c", "expect.trace_counts.pmic_call"}},
  };
  for (const Case& c : cases) EXPECT_EQ(FailedKeys(c.expect, result, events), c.failed) << c.expect;
}

// BatteryGate with charge 10 and charger status 0 shuts the board down, so each of the four
// expectations in the section fails.
TEST(Expectations, AFailureTellsWhatWasExpectedAndWhatWasSeen) {
  vboard::Session session(ParseScenarioText(R"({"images": ["BatteryGate"], "pmic_calls": [],
      "fuel_gauge": {"soc": 10, "charger_status": 0},
      "expect": {"outcome": "boot", "gate": "charge sufficient", "console_absent": ["plugin"],
                 "i2c_writes": {"0/0x78": [["0x00", "0x01"]]}}})"));
  const vboard::RunResult result = session.Run();
  std::vector<std::string> lines;
  for (const auto& f : result.expectation_failures) lines.push_back(f.Text());
  // Failures come in the order outcome, gate, i2c_writes, console_absent, not the order the
  // section lists them in.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], R"(expect.outcome: expected "boot", saw "shutdown" (BatteryGate called ResetSystem (shutdown)))");
  // rfind from position 0 only matches at the start, so this checks a prefix and leaves the rest
  // of the reason free.
  EXPECT_EQ(lines[1].rfind(R"(expect.gate: expected "charge sufficient", saw "shutdown" (charge 10 below limit 20)", 0), 0u)
      << lines[1];
  // Expected writes are shown as two-digit hex bytes, and a device with no writes as "none".
  EXPECT_EQ(lines[2], "expect.i2c_writes.0/0x78: expected [0x00 0x01], saw none");
  // The two literals join into one string; the console line is cited by its number together with
  // its full text.
  EXPECT_EQ(lines[3], R"(expect.console_absent[0]: expected no console line holding "plugin", saw console line 4: )"
                      R"("Please plugin the charger and power the system.")");
  // HumanSummary gives the tally, then each failure on its own indented line under it, starting
  // with the first.
  EXPECT_NE(result.HumanSummary().find("  expectations: 4 of 4 failed\n    FAILED expect.outcome:"), std::string::npos)
      << result.HumanSummary();
  const auto summary = result.Summary();
  // checked counts the four expectations, and the failed list keeps the order of the lines above,
  // so index 2 is the i2c_writes one.
  EXPECT_EQ(summary["expectations"]["checked"], 4);
  EXPECT_EQ(summary["expectations"]["failed"][2]["seen"], "none");
}

TEST(Expectations, ErrorsNameTheKey) {
  struct Case {
    const char* expect;
    const char* key;
  };
  // The message must name the full key path, down to list indexes such as [0][0] for a byte of
  // 256; a range whose at_least is above its at_most is refused too.
  const Case cases[] = {
      {R"({"outcome": "booted"})", "'expect.outcome': expected one of \"boot\""},
      {R"({"outcom": "boot"})", "'expect.outcom': unknown key"},
      {R"({"images": {"Bootloader": "EFI_SUCCESS"}})", "'expect.images.Bootloader': unknown key"},
      {R"({"gate": "waited"})", "'expect.gate'"},
      {R"({"i2c_writes": {"6-0x34": "none"}})", "'expect.i2c_writes.6-0x34'"},
      {R"({"i2c_writes": {"6/0x34": [[256]]}})", "'expect.i2c_writes.6/0x34[0][0]'"},
      {R"({"i2c_writes": {"6/0x34": {"by": "ChargerSetup"}}})", "'expect.i2c_writes.6/0x34.writes'"},
      {R"({"console": "Battery"})", "'expect.console'"},
      {R"({"console_absent": [""]})", "'expect.console_absent[0]'"},
      {R"({"trace_counts": {"i2c": -1}})", "'expect.trace_counts.i2c'"},
      {R"({"trace_counts": {"i2c": {"at_least": 5, "at_most": 2}}})", "'expect.trace_counts.i2c'"},
      {R"({"pmic_calls": "EFI_SUCCESS"})", "'expect.pmic_calls'"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(R"({"expect": )") + c.expect + "}";
    try {
      ParseScenarioText(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const vboard::ScenarioError& e) {
      EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
    }
  }
}

TEST(Expectations, ScenarioJsonWritesTheSectionBack) {
  const vboard::Scenario sc = ParseScenarioText(R"({"expect": {"outcome": "boot", "gate": null,
      "i2c_writes": {"6/52": {"by": "ChargerSetup", "writes": [[53, 8]]}, "2/7": "none"},
      "trace_counts": {"fault": 0, "i2c": {"at_least": 2}}, "console": ["a"], "pmic_calls": []}})");
  // One per scalar key and one per entry or item: outcome 1, gate 1, two i2c_writes entries, two
  // trace_counts entries, one console line and the pmic_calls list 1, giving 8.
  EXPECT_EQ(sc.expect.Count(), 8u);
  const auto written = vboard::ScenarioToJson(sc);
  // Keys come out in a set order, not the input's: console is written before trace_counts though
  // it came after. Device keys are sorted and normalised, "6/52" becoming "6/0x34", and bytes [53,
  // 8] become ["0x35", "0x08"].
  EXPECT_EQ(written["expect"].dump(),
            R"({"outcome":"boot","gate":null,"i2c_writes":{"2/7":"none","6/0x34":{"by":"ChargerSetup","writes":[["0x35","0x08"]]}},)"
            R"("console":["a"],"pmic_calls":[],"trace_counts":{"fault":0,"i2c":{"at_least":2}}})");
  // Parsing the written section and writing it again gives the same JSON.
  EXPECT_EQ(vboard::ScenarioToJson(ParseScenarioText(written.dump()))["expect"], written["expect"]);
  // The defaults expect nothing.
  EXPECT_EQ(vboard::ScenarioToJson(vboard::Scenario{})["expect"].dump(), "{}");
}

}  // namespace
