// Scenario files: defaults, number forms, and errors that name the key.
#include <gtest/gtest.h>

#include "vboard/scenario/scenario.h"

namespace {

using vboard::ParseScenarioText;
using vboard::ScenarioError;

// An empty object must give a complete scenario, so every field checked below comes from the
// parser's defaults and not from the input.
TEST(Scenario, EmptyObjectGivesTheDocumentedDefaults) {
  const vboard::Scenario sc = ParseScenarioText("{}");
  EXPECT_EQ(sc.images, (std::vector<std::string>{"BatteryGate", "ChargerSetup"}));
  EXPECT_EQ(sc.firmware.system_table_revision, 0x00020046u);
  ASSERT_TRUE(sc.firmware.setup.has_value());
  EXPECT_EQ(sc.firmware.setup->size, 870u);
  // at() throws when the entry is absent, so a default that loses one of its preset bytes fails
  // the test instead of reading a fallback value.
  EXPECT_EQ(sc.firmware.setup->bytes.at(455), 20);
  EXPECT_EQ(sc.firmware.setup->bytes.at(456), 1);
  EXPECT_EQ(sc.chip.tsc_hz, 1600000000u);
  EXPECT_EQ(sc.chip.revision, 0x11);
  // By default the semaphore is granted after some delay; the next test shows that a null removes
  // it.
  EXPECT_TRUE(sc.chip.semaphore.grant_after_us.has_value());
  EXPECT_EQ(sc.sideband.at(0x137), 0x64000000u);
  // The identity device on controller 2 and the charger on controller 6.
  ASSERT_EQ(sc.i2c_devices.size(), 2u);
  // Index 1 is the second entry, so this checks that the charger follows the identity device.
  EXPECT_EQ(sc.i2c_devices[1].controller, 6u);
  EXPECT_EQ(sc.i2c_devices[1].address, 0x34u);
  // With no i2c_faults key, no controller faults are injected.
  EXPECT_TRUE(sc.chip.i2c_faults.empty());
}

TEST(Scenario, NumbersMayBeHexStringsAndNullsRemoveThings) {
  // A quoted "0x" string is accepted wherever a number is, and a null turns an optional part off
  // instead of leaving its default in place.
  const vboard::Scenario sc = ParseScenarioText(R"({
    "firmware": {"system_table_revision": "0x0001000A", "setup": null, "gop": null, "platform_info": null},
    "chip": {"revision": "0xBF", "semaphore": {"grant_after_us": null}}
  })");
  // The hex string gives the same value as the literal, which shows the string was read as a
  // number.
  EXPECT_EQ(sc.firmware.system_table_revision, 0x0001000Au);
  EXPECT_FALSE(sc.firmware.setup.has_value());
  EXPECT_FALSE(sc.firmware.gop.has_value());
  EXPECT_FALSE(sc.firmware.platform_info.has_value());
  EXPECT_EQ(sc.chip.revision, 0xBF);
  EXPECT_FALSE(sc.chip.semaphore.grant_after_us.has_value());
}

// Each case must be rejected with a ScenarioError whose message contains the dotted path to the
// offending key, array indexes included.
TEST(Scenario, ErrorsNameTheKeyAndWhatWasExpected) {
  struct Case {
    const char* text;
    // This holds a substring of the expected message: the quoted key path, sometimes followed by
    // the reason text.
    const char* key;
  };
  // These cases cover misspelled keys, values of the wrong type, bytes beyond the declared size,
  // numbers that overflow or have a fraction, statuses not allowed for a fault, a call of 0 or no
  // call at all, and an object given where an array is required.
  const Case cases[] = {
      {R"({"firmwre": {}})", "'firmwre': unknown key"},
      {R"({"firmware": {"gop": {"width": "wide"}}})", "'firmware.gop.width'"},
      {R"({"chip": {"revision": 256}})", "'chip.revision'"},
      {R"({"images": ["Bootloader"]})", "'images[0]'"},
      {R"({"firmware": {"i2c_bus": {"status": "EFI_NOPE"}}})", "'firmware.i2c_bus.status'"},
      {R"({"i2c_devices": [{"controller": 2, "adress": 7}]})", "'i2c_devices[0].adress': unknown key"},
      {R"({"firmware": {"setup": {"size": 10, "bytes": {"455": 1}}}})", "'firmware.setup.bytes'"},
      {R"({"max_sim_seconds": -1})", "'max_sim_seconds'"},
      {R"({"firmware": {"setup": {"bytes": {"456": 7.7e97}}}})", "'firmware.setup.bytes.456': value 7.7e+97 is out of range"},
      {R"({"firmware": {"setup": {"bytes": {"456": 18446744073709551616.0}}}})", "'firmware.setup.bytes.456'"},
      {R"({"firmware": {"setup": {"bytes": {"456": 2.5}}}})", "'firmware.setup.bytes.456': expected a whole number"},
      {R"([1, 2])", "(top level)"},
      {R"({"chip": {"i2c_faults": [{"controller": 6, "never_iddle": true}]}})", "'chip.i2c_faults[0].never_iddle'"},
      {R"({"chip": {"i2c_faults": [{"controller": 7}]}})", "'chip.i2c_faults[0].controller'"},
      {R"({"chip": {"i2c_faults": {"controller": 1}}})", "'chip.i2c_faults'"},
      {R"({"firmware": {"platform_info": {"size": 65512}}})", "'firmware.platform_info.size'"},
      {R"({"i2c_devices": [{"controller": 2, "answer_delay_us": 2000000}]})", "'i2c_devices[0].answer_delay_us'"},
      {R"({"firmware": {"faults": [{"service": "BootServices.Frobnicate", "call": 1, "status": "EFI_DEVICE_ERROR"}]}})",
       "'firmware.faults[0].service'"},
      {R"({"firmware": {"faults": [{"service": "BootServices.RaiseTPL", "call": 1, "status": "EFI_DEVICE_ERROR"}]}})",
       "'firmware.faults[0].service'"},
      {R"({"firmware": {"faults": [{"service": "GraphicsOutput.Blt", "call": 1, "status": "EFI_NOPE"}]}})",
       "'firmware.faults[0].status'"},
      {R"({"firmware": {"faults": [{"service": "GraphicsOutput.Blt", "call": 1, "status": "EFI_SUCCESS"}]}})",
       "'firmware.faults[0].status'"},
      {R"({"firmware": {"faults": [{"service": "GraphicsOutput.Blt", "call": 0, "status": "EFI_DEVICE_ERROR"}]}})",
       "'firmware.faults[0].call'"},
      {R"({"firmware": {"faults": [{"service": "GraphicsOutput.Blt", "status": "EFI_DEVICE_ERROR"}]}})",
       "'firmware.faults[0].call'"},
      {R"({"firmware": {"faults": [{"service": "GraphicsOutput.Blt", "call": 1, "status": "EFI_DEVICE_ERROR",
                                    "once": true}]}})",
       "'firmware.faults[0].once': unknown key"},
      {R"({"firmware": {"faults": {"service": "GraphicsOutput.Blt"}}})", "'firmware.faults'"},
  };
  for (const Case& c : cases) {
    try {
      ParseScenarioText(c.text);
      // ADD_FAILURE records the failure but keeps going, so one accepted case does not hide the
      // cases after it.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ScenarioError& e) {
      // A substring match lets the message carry more text after the key.
      EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
    }
  }
}

// The unclosed array must come out as a ScenarioError rather than as an exception from the JSON
// parser.
TEST(Scenario, MalformedJsonIsAScenarioError) { EXPECT_THROW(ParseScenarioText("{\"images\": ["), ScenarioError); }

}  // namespace
